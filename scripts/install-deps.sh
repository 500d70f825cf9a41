#!/usr/bin/env bash
# Installs what the build needs on a Debian or Ubuntu machine, when something
# is missing: a C++20 compiler, CMake, make, GoogleTest and Google Benchmark,
# libssh and libwebsockets (doorhost's SSH and web callers), the web page's
# font, and what the tests drive as real users would: python3 and procps,
# tmux with Debian's telnet client, OpenSSH's and PuTTY's clients, picocom for
# serial callers, headless Chromium with python3-websocket for its DevTools
# protocol, python3-paramiko for SSH clients that read slowly, and ssh-audit
# for the SSH listener, GlusterFS and haproxy for the several-hosts test; CLI11,
# the library doorhost's command lines are read
# with; nlohmann's JSON library, which serve's control socket speaks; lintian and codespell, which check the package and the spelling. Then
# the web page's terminal, xterm.js, from the npm registry into
# src/bbs/transports/web (the version pinned by its package-lock.json; Debian's
# libjs-xterm holds no browser build), with Debian's npm when there is no npm
# yet. The build puts it into doorhost. Does nothing when all is there.
#
#   scripts/install-deps.sh [fuzz] [bench]
#
# fuzz adds clang 14 with its fuzzer and sanitizer run-times (the fuzz
# targets); bench adds valgrind (the instruction counts of the benchmarks), gcc
# (the translation floor) and the peers it measures against: socat,
# inetutils-telnetd, OpenSSH's server, websocketd; strace for the syscall counts.
set -euo pipefail

packages=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev python3 procps
  libssh-dev libwebsockets-dev libcli11-dev nlohmann-json3-dev fonts-dejavu-core
  tmux telnet openssh-client putty-tools picocom chromium python3-websocket python3-paramiko
  glusterfs-server glusterfs-client haproxy iproute2 util-linux
  ssh-audit lintian codespell)
for extra in "$@"; do
  case "$extra" in
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    bench) packages+=(valgrind gcc socat inetutils-telnetd openssh-server websocketd strace) ;;
    *) echo "install-deps: unknown group \"$extra\" (fuzz, bench)" >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
web=src/bbs/transports/web
xterm_js=$web/node_modules/xterm/lib/xterm.js

# Installs those of the packages named that are missing; fails when they
# cannot be installed.
install_packages() {
  # Not a Debian-family system: leave the packages to the user.
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "install-deps: please install: ${missing[*]}" >&2
    return 1
  fi
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt or dpkg at work (an unattended upgrade, a teammate's install)
  # holds the package lock: wait for it rather than fail. The lists' lock of
  # an update is waited for by trying again.
  local wait=(-o DPkg::Lock::Timeout=600) try
  for try in 1 2 3 4 5 6; do
    "${sudo[@]}" apt-get "${wait[@]}" update && break
    [ "$try" -lt 6 ] || return 1
    echo "install-deps: apt-get update failed; trying again in 20 s" >&2
    sleep 20
  done
  "${sudo[@]}" apt-get "${wait[@]}" install -y --no-install-recommends "${missing[@]}" || return
}

# Without xterm.js doorhost still builds; only serve --web wants it then. So
# npm that cannot be had (no network, no such package) stops nothing.
install_xterm() {
  [ -f "$xterm_js" ] && return 0
  command -v npm >/dev/null 2>&1 || install_packages npm || true
  if ! command -v npm >/dev/null 2>&1; then
    echo "install-deps: no npm: doorhost serve --web will need --web-xterm DIR" >&2
    return 0
  fi
  echo "install-deps: installing xterm.js into $web/node_modules"
  (cd "$web" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) ||
    echo "install-deps: npm ci failed in $web: doorhost serve --web will need --web-xterm DIR" >&2
}

install_packages "${packages[@]}"
install_xterm
