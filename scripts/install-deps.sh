#!/usr/bin/env bash
# Installs what the build needs on a Debian or Ubuntu machine, when something
# is missing: a C++20 compiler, CMake, make, GoogleTest and Google Benchmark,
# libssh and libwebsockets (doorhost's SSH and web callers), the terminal
# page's xterm.js, and what the tests drive as real users would: python3 and
# procps, tmux with Debian's telnet client, OpenSSH's client, and headless
# Chromium with python3-websocket for its DevTools protocol. Does nothing
# when all is there.
#
#   scripts/install-deps.sh [fuzz] [bench]
#
# fuzz adds clang 14 with its fuzzer and sanitizer run-times (the fuzz
# targets); bench adds valgrind (the instruction counts of the benchmarks).
set -euo pipefail

packages=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev python3 procps
  libssh-dev libwebsockets-dev libjs-xterm fonts-dejavu-core
  tmux telnet openssh-client chromium python3-websocket)
for extra in "$@"; do
  case "$extra" in
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    bench) packages+=(valgrind) ;;
    *) echo "install-deps: unknown group \"$extra\" (fuzz, bench)" >&2; exit 2 ;;
  esac
done

# Not a Debian-family system: leave the packages to the user.
command -v dpkg-query >/dev/null 2>&1 || exit 0

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: please install: ${missing[*]}" >&2
  exit 1
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
