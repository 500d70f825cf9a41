#!/usr/bin/env bash
# The package's life on a real system, through dpkg: install, upgrade to a
# higher version, remove, purge. Twice: as on a machine without systemd (the
# user, the directories and the files; a purge takes away the enable link a
# sysop made), and with a stand-in for a running systemd, where the
# maintainer scripts must never start the service on installation, restart it
# on upgrade when it runs, and stop it on removal, all through
# deb-systemd-invoke.
#
#   tests/install/dpkg_test.sh BUILD_DIR SOURCE_DIR
#
# This installs the package on the machine itself, so it runs only as root,
# in CI (CI=true) or when RUMOURS_TEST_DPKG=1 asks for it, and never where a
# rumours package is already installed; otherwise it exits 77 (skipped).
set -euo pipefail

build=$(cd "${1:?usage: dpkg_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
source=$(cd "${2:?usage: dpkg_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
skip() {
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "dpkg -i needs root"
[[ ${CI:-} == true || ${RUMOURS_TEST_DPKG:-} == 1 ]] ||
  skip "installs the package on this machine: runs in CI (CI=true) or with RUMOURS_TEST_DPKG=1"
for tool in dpkg dpkg-deb cpack deb-systemd-helper unshare; do
  command -v "$tool" >/dev/null || skip "no $tool here"
done
if dpkg-query -W -f='${Status}' rumours 2>/dev/null | grep -qv 'not-installed'; then
  skip "a rumours package is installed here: it is left alone"
fi

scratch=$(mktemp -d)
trap 'dpkg --purge rumours >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# shellcheck source=tests/install/package.sh
. "$source/tests/install/package.sh"
deb=$(make_package "$build" "$scratch")
version=$(dpkg-deb -f "$deb" Version)
# The upgrade: the same package with a higher version.
dpkg-deb -R "$deb" "$scratch/newer"
sed -i "s/^Version: .*/Version: $version+1/" "$scratch/newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$scratch/newer" "$scratch/newer.deb" >/dev/null

wants=/etc/systemd/system/multi-user.target.wants/doorhost.service
unit=/usr/lib/systemd/system/doorhost.service

# A running systemd as the maintainer scripts see it: /run/systemd/system
# exists, and systemctl records what it is asked and answers is-active from
# a file. Each dpkg run gets its own mount namespace with a fresh /run, and
# a policy that lets services be started.
fake=$scratch/fake
mkdir -p "$fake/bin"
cat >"$fake/bin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE_SYSTEMD_LOG"
case " $* " in
  *" is-active "*) [ -e "$FAKE_SYSTEMD_ACTIVE" ] ;;
  *" is-enabled "*) echo disabled; exit 1 ;;
esac
EOF
printf '#!/bin/sh\nexit 0\n' >"$fake/policy-rc.d"
chmod +x "$fake/bin/systemctl" "$fake/policy-rc.d"
export FAKE_SYSTEMD_LOG=$scratch/systemctl.log FAKE_SYSTEMD_ACTIVE=$scratch/active

# dpkg ARGS..., with or without the stand-in (SYSTEMD=yes|no).
run_dpkg() {
  : >"$FAKE_SYSTEMD_LOG"
  local out
  if [[ $SYSTEMD == yes ]]; then
    # shellcheck disable=SC2016 # expanded by the inner shell
    out=$(unshare -m bash -c '
      set -e
      mount -t tmpfs tmpfs /run
      mkdir -p /run/systemd/system
      if [ -e /usr/sbin/policy-rc.d ]; then mount --bind "$0/policy-rc.d" /usr/sbin/policy-rc.d; fi
      PATH="$0/bin:$PATH" dpkg "$@"' "$fake" "$@" 2>&1) || fail "$SYSTEMD: dpkg $*: $out"
  else
    out=$(dpkg "$@" 2>&1) || fail "$SYSTEMD: dpkg $*: $out"
  fi
}
# Whether the stand-in was asked ACTION for the unit.
asked() { grep -qE "(^| )$1 (-- )?doorhost.service\$" "$FAKE_SYSTEMD_LOG"; }

passes=(no yes)
if ! unshare -m true 2>/dev/null; then
  echo "no mount namespace here: only the pass without systemd runs"
  passes=(no)
fi
for SYSTEMD in "${passes[@]}"; do
  rm -f "$FAKE_SYSTEMD_ACTIVE"

  run_dpkg -i "$deb"
  [[ $(dpkg-query -W -f='${Version}' rumours) == "$version" ]] || fail "$SYSTEMD: $version not installed"
  [[ -x /usr/bin/doorhost && -x /usr/bin/rumours && -s $unit ]] || fail "$SYSTEMD: programs or unit missing"
  [[ $(getent passwd rumours | cut -d: -f6) == /var/lib/rumours ]] ||
    fail "$SYSTEMD: no rumours user with home /var/lib/rumours"
  for dir in /var/lib/rumours /var/log/rumours; do
    [[ -d $dir && $(stat -c %U "$dir") == rumours ]] || fail "$SYSTEMD: no $dir owned by rumours"
  done
  [[ -s /etc/logrotate.d/rumours ]] || fail "$SYSTEMD: no /etc/logrotate.d/rumours"
  [[ ! -e $wants ]] || fail "$SYSTEMD: installing enabled the service"
  if [[ $SYSTEMD == yes ]]; then
    grep -qw daemon-reload "$FAKE_SYSTEMD_LOG" || fail "$SYSTEMD: install: systemd did not reload its units"
    for action in start restart try-restart; do
      ! asked "$action" || fail "$SYSTEMD: installing asked systemd to $action the service"
    done
  fi

  # The sysop enables the service (as systemctl enable does) and it runs.
  mkdir -p "$(dirname "$wants")"
  ln -sf "$unit" "$wants"
  touch "$FAKE_SYSTEMD_ACTIVE"

  run_dpkg -i "$scratch/newer.deb"
  [[ $(dpkg-query -W -f='${Version}' rumours) == "$version+1" ]] || fail "$SYSTEMD: upgrade not installed"
  [[ -L $wants ]] || fail "$SYSTEMD: the upgrade lost the enable link"
  if [[ $SYSTEMD == yes ]]; then
    asked try-restart || fail "$SYSTEMD: the upgrade did not restart the running service"
    ! asked stop || fail "$SYSTEMD: the upgrade stopped the service"
  fi

  run_dpkg --remove rumours
  [[ ! -e /usr/bin/doorhost && ! -e $unit ]] || fail "$SYSTEMD: remove left the programs or the unit"
  [[ -d /var/lib/rumours ]] || fail "$SYSTEMD: remove took the BBS directory"
  [[ -s /etc/logrotate.d/rumours ]] || fail "$SYSTEMD: remove took the conffile"
  if [[ $SYSTEMD == yes ]]; then
    asked stop || fail "$SYSTEMD: remove did not stop the service"
  fi

  run_dpkg --purge rumours
  [[ ! -e $wants && ! -L $wants ]] || fail "$SYSTEMD: purge left the enable link $wants"
  [[ ! -e /var/lib/systemd/deb-systemd-helper-enabled/doorhost.service.dsh-also ]] ||
    fail "$SYSTEMD: purge left deb-systemd-helper's state"
  [[ ! -e /etc/logrotate.d/rumours ]] || fail "$SYSTEMD: purge left /etc/logrotate.d/rumours"
  [[ ! -e /var/log/rumours ]] || fail "$SYSTEMD: purge left /var/log/rumours"
  [[ -d /var/lib/rumours ]] || fail "$SYSTEMD: purge took the callers' BBS in /var/lib/rumours"
done

if ((failures > 0)); then
  echo "$failures failures" >&2
  exit 1
fi
echo "install, upgrade, remove and purge checked (systemd running: ${passes[*]})"
