#!/usr/bin/env bash
# Installs the built tree as a sysop would and checks what lands:
#
#   1. DESTDIR=... cmake --install BUILD          (the default prefix)
#   2. the Debian package: the install rules run under the package's prefix,
#      packed by cpack with the build's own package settings, then unpacked
#      with dpkg-deb -x into a scratch root
#
# In both, the installed programs run (--version, --help), the installed
# doorhost init finds the installed starting door files, the man pages, door
# files and systemd unit are where they belong, and doorhost(8) lists the
# record fields that doorhost records make takes.
#
#   tests/install/install_test.sh BUILD_DIR SOURCE_DIR
#
# Nothing is built: cpack is given the staged tree instead of building the
# preinstall target, so the test uses the tree as it was built.
set -euo pipefail

build=$(cd "${1:?usage: install_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
source=$(cd "${2:?usage: install_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The checks of an installed tree: ROOT is the scratch root, PREFIX the
# prefix the tree was installed for.
check_tree() {
  local root=$1 prefix=$2 label=$3
  local bin="$root$prefix/bin" share="$root$prefix/share"
  local out

  out=$("$bin/rumours" --version) || fail "$label: rumours --version exits $?"
  [[ $out =~ ^rumours\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$label: rumours --version says '$out'"
  local version=${out#rumours }
  out=$("$bin/doorhost" --version) || fail "$label: doorhost --version exits $?"
  [[ $out =~ ^doorhost\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$label: doorhost --version says '$out'"
  out=$("$bin/rumours" --help) || fail "$label: rumours --help exits $?"
  [[ $out == "usage: rumours NODE menu|prompt"* ]] || fail "$label: rumours --help: $out"
  for words in "--help" "help" "help init" "init --help" "rumours --help" "records --help" \
    "records make --help" "serve --help" "door32 --help" "stdio --help"; do
    # shellcheck disable=SC2086
    out=$("$bin/doorhost" $words 2>&1) || fail "$label: doorhost $words exits $?"
    [[ $out == usage:* ]] || fail "$label: doorhost $words: ${out%%$'\n'*}"
  done

  for file in vornhald.dat vornhald.cnf vornhald.pcb; do
    cmp -s "$source/demo/door/$file" "$share/rumours/door/$file" ||
      fail "$label: $share/rumours/door/$file is not the demo's"
  done
  for page in man6/rumours.6 man8/doorhost.8; do
    if [[ ! -s $share/man/$page ]]; then
      fail "$label: no $page"
    elif ! grep -q "^\.TH .* \"rumours ${version}\"" "$share/man/$page"; then
      fail "$label: $page does not name version $version in its .TH line"
    elif command -v man >/dev/null; then
      # The page renders without a warning from the formatter.
      out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$share/man/$page" 2>&1 >/dev/null) ||
        fail "$label: man -l $page exits $?"
      [[ -z $out ]] || fail "$label: man -l $page: $out"
    fi
  done
  # The manual lists every record field that records make takes: both come
  # from the records' one table of fields.
  local field fields
  fields=$("$bin/doorhost" records make --help | sed -n 's/^  --\([A-Za-z0-9]*\) .*/\1/p')
  [[ -n $fields ]] || fail "$label: records make --help lists no fields"
  for field in $fields; do
    grep -q "^\.BR $field " "$share/man/man8/doorhost.8" ||
      fail "$label: doorhost.8 does not list the record field $field"
  done
  [[ -s $share/doc/rumours/examples/DOOR32.SYS ]] || fail "$label: no sample DOOR32.SYS"

  local unit="$root$prefix/lib/systemd/system/doorhost.service"
  if [[ -s $unit ]]; then
    grep -q "^ExecStart=$prefix/bin/doorhost serve " "$unit" ||
      fail "$label: the unit does not start $prefix/bin/doorhost serve"
    grep -q -- "--runtime %t/rumours" "$unit" || fail "$label: the unit gives no --runtime"
    for setting in User=rumours Restart=on-failure StateDirectory=rumours \
      RuntimeDirectory=rumours RuntimeDirectoryMode=0700 NoNewPrivileges=yes \
      ProtectSystem=strict PrivateTmp=yes; do
      grep -qx "$setting" "$unit" || fail "$label: the unit lacks $setting"
    done
    if command -v systemd-analyze >/dev/null; then
      # The unit as systemd reads it, pointed at the scratch root's doorhost.
      sed "s|$prefix/bin/doorhost|$bin/doorhost|" "$unit" >"$scratch/doorhost.service"
      out=$(systemd-analyze verify --man=no "$scratch/doorhost.service" 2>&1) ||
        fail "$label: systemd-analyze verify: $out"
      [[ -z $out ]] || fail "$label: systemd-analyze verify: $out"
    fi
  else
    fail "$label: no $unit"
  fi
  [[ -s $root$prefix/lib/sysusers.d/rumours.conf ]] || fail "$label: no sysusers.d entry"

  # The installed doorhost lays out a BBS from the installed door files.
  local bbs="$scratch/$label-bbs"
  out=$("$bin/doorhost" init "$bbs") || fail "$label: doorhost init exits $?: $out"
  cmp -s "$source/demo/door/vornhald.pcb" "$bbs/door/vornhald.pcb" ||
    fail "$label: doorhost init did not lay out the starting door files"
}

# 1. cmake --install into a scratch DESTDIR.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$scratch/destdir" cmake --install "$build" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
check_tree "$scratch/destdir" "$prefix" install

# 2. The package: staged under its own prefix, packed, unpacked.
if ! command -v dpkg-deb >/dev/null; then
  echo "no dpkg-deb here: the package is not checked"
  ((failures == 0)) || exit 1
  exit 0
fi
pkg_prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[[ -n $pkg_prefix ]] || fail "CPackConfig.cmake names no packaging prefix"
DESTDIR="$scratch/stage" cmake --install "$build" --prefix "$pkg_prefix" >"$scratch/stage.log" ||
  { cat "$scratch/stage.log" >&2; fail "cmake --install --prefix $pkg_prefix failed"; }
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" \
  -D CPACK_INSTALL_CMAKE_PROJECTS= -D "CPACK_INSTALLED_DIRECTORIES=$scratch/stage;." \
  >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch"/package/*.deb)
if [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]]; then
  deb=${debs[0]}
  info=$(dpkg-deb -I "$deb")
  for field in "Package: rumours" "Version: $("$build/bin/rumours" --version | cut -d' ' -f2)"; do
    grep -q "^ $field\$" <<<"$info" || fail "the package's control has no '$field'"
  done
  for script in postinst prerm postrm; do
    grep -q " $script " <<<"$info" || fail "the package has no $script"
  done
  dpkg-deb -x "$deb" "$scratch/debroot"
  check_tree "$scratch/debroot" "$pkg_prefix" package
else
  fail "cpack made no single .deb: ${debs[*]}"
fi

if ((failures > 0)); then
  echo "$failures failures" >&2
  exit 1
fi
echo "installed tree and package checked"
