#!/usr/bin/env bash
# Installs the built tree as a sysop would and checks what lands:
#
#   1. DESTDIR=... cmake --install BUILD          (the default prefix)
#   2. the Debian package: the install rules run under the package's prefix,
#      packed by cpack with the build's own package settings (package.sh),
#      then unpacked with dpkg-deb -x into a scratch root
#
# In both, the installed programs run (--version, --help), the installed
# doorhost init finds the installed starting door files, the man pages
# (compressed), door files, systemd unit, logrotate recipe, copyright file and
# changelog are where they belong, and doorhost(8) lists the record fields
# that doorhost records make takes.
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
  [[ -s $share/bash-completion/completions/doorhost ]] ||
    fail "$label: no bash completion for doorhost"
  for page in man6/rumours.6 man8/doorhost.8; do
    if [[ ! -s $share/man/$page.gz ]]; then
      fail "$label: no $page.gz"
    elif ! gzip -t "$share/man/$page.gz"; then
      fail "$label: $page.gz is no gzip file"
    elif ! zcat "$share/man/$page.gz" | grep -q "^\.TH .* \"rumours ${version}\""; then
      fail "$label: $page does not name version $version in its .TH line"
    elif command -v man >/dev/null; then
      # The page renders without a warning from the formatter.
      out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$share/man/$page.gz" 2>&1 >/dev/null) ||
        fail "$label: man -l $page exits $?"
      [[ -z $out ]] || fail "$label: man -l $page: $out"
    fi
  done
  # The manual lists every record field that records make takes: both come
  # from the records' one table of fields.
  local field fields
  fields=$("$bin/doorhost" records make --help | sed -n 's/^  --\([A-Za-z0-9]*\) .*/\1/p')
  [[ -n $fields ]] || fail "$label: records make --help lists no fields"
  zcat "$share/man/man8/doorhost.8.gz" >"$scratch/doorhost.8"
  for field in $fields; do
    grep -q "^\.BR $field " "$scratch/doorhost.8" ||
      fail "$label: doorhost.8 does not list the record field $field"
  done
  # The manuals name every option: each of serve's, and each option of a
  # door's COM port, as the programs list them.
  local option page_text
  for option in $("$bin/doorhost" serve --help | grep -o -- '^  --[a-z0-9-]*'); do
    grep -qF -- "${option//-/\\-}" "$scratch/doorhost.8" ||
      fail "$label: doorhost.8 does not give serve's $option"
  done
  page_text=$(zcat "$share/man/man6/rumours.6.gz")
  out=$(cd "$scratch" && DOOR_COM1=stdio,no-such-option "$bin/rumours" 1 prompt </dev/null 2>&1) || true
  [[ $out == *"(raw, "* ]] || fail "$label: rumours lists no port options: $out"
  out=${out##*(}
  for option in ${out%)*}; do
    option=${option%,}
    grep -qE "^\.B[IR]? ${option%=}(=| |\$)" <<<"$page_text" ||
      fail "$label: rumours.6 does not give the port option $option"
  done
  # The copyright file, and a changelog whose latest entry is this version.
  local doc=$share/doc/rumours
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$doc/copyright" 2>/dev/null || fail "$label: no machine-readable $doc/copyright"
  out=$(zcat "$doc/changelog.gz" 2>/dev/null | head -1) || fail "$label: no $doc/changelog.gz"
  [[ $out == "rumours ($version) "* ]] ||
    fail "$label: the changelog's latest entry is not version $version: $out"
  # The call log's logrotate recipe, where the system's configuration is.
  local logrotate="$root$prefix/etc/logrotate.d/rumours"
  [[ $prefix == /usr ]] && logrotate="$root/etc/logrotate.d/rumours"
  if [[ ! -s $logrotate ]]; then
    fail "$label: no $logrotate"
  elif command -v logrotate >/dev/null; then
    # Without the package's user here, the recipe is read as root's.
    if ! getent passwd rumours >/dev/null; then
      sed 's/^\(\s*su\) rumours rumours$/\1 root root/' "$logrotate" >"$scratch/logrotate.conf"
      logrotate=$scratch/logrotate.conf
    fi
    out=$(logrotate --debug --state "$scratch/logrotate.state" "$logrotate" 2>&1) ||
      fail "$label: logrotate --debug $logrotate exits $?: $out"
    ! grep -q '^error' <<<"$out" || fail "$label: logrotate --debug $logrotate: $out"
  fi
  [[ -s $share/doc/rumours/examples/DOOR32.SYS ]] || fail "$label: no sample DOOR32.SYS"

  local unit="$root$prefix/lib/systemd/system/doorhost.service"
  if [[ -s $unit ]]; then
    grep -q "^ExecStart=$prefix/bin/doorhost serve " "$unit" ||
      fail "$label: the unit does not start $prefix/bin/doorhost serve"
    grep -q -- "--runtime %t/rumours" "$unit" || fail "$label: the unit gives no --runtime"
    grep -qE '^WatchdogSec=[1-9]' "$unit" || fail "$label: the unit has no watchdog"
    # shellcheck disable=SC2016 # $MAINPID is systemd's, in the unit as written
    for setting in User=rumours Restart=on-failure StateDirectory=rumours \
      RuntimeDirectory=rumours RuntimeDirectoryMode=0700 NoNewPrivileges=yes \
      ProtectSystem=strict PrivateTmp=yes Type=notify NotifyAccess=main \
      'ExecReload=/bin/kill -HUP $MAINPID'; do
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
# shellcheck source=tests/install/package.sh
. "$source/tests/install/package.sh"
pkg_prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
if deb=$(make_package "$build" "$scratch"); then
  info=$(dpkg-deb -I "$deb")
  for field in "Package: rumours" "Version: $("$build/bin/rumours" --version | cut -d' ' -f2)"; do
    grep -q "^ $field\$" <<<"$info" || fail "the package's control has no '$field'"
  done
  for script in postinst prerm postrm conffiles; do
    grep -q " $script " <<<"$info" || fail "the package has no $script"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  for package in adduser init-system-helpers; do
    [[ $depends == *"$package"* ]] || fail "the package does not depend on $package: $depends"
  done
  conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
  [[ $conffiles == /etc/logrotate.d/rumours ]] ||
    fail "the package's conffiles are not the logrotate recipe: $conffiles"
  dpkg-deb -x "$deb" "$scratch/debroot"
  check_tree "$scratch/debroot" "$pkg_prefix" package
else
  fail "the package was not built"
fi

if ((failures > 0)); then
  echo "$failures failures" >&2
  exit 1
fi
echo "installed tree and package checked"
