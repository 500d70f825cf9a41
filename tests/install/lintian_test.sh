#!/usr/bin/env bash
# The package as Debian's own checker sees it: lintian reports no error and
# no warning on the .deb built from this tree. Exits 77 (skipped) where
# lintian or the package tools are missing.
#
#   tests/install/lintian_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(cd "${1:?usage: lintian_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
source=$(cd "${2:?usage: lintian_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
for tool in lintian dpkg-deb cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: no $tool here (scripts/install-deps.sh installs lintian): the package is not checked"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=tests/install/package.sh
. "$source/tests/install/package.sh"
deb=$(make_package "$build" "$scratch")

# Informational tags are shown, not counted; overridden ones are shown too.
out=$(lintian --display-info --show-overrides "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[[ -z $out ]] || echo "$out"
if grep -E '^[EW]: ' <<<"$out" >/dev/null; then
  echo "FAIL: lintian reports errors or warnings on $(basename "$deb")" >&2
  exit 1
fi
echo "lintian: no errors and no warnings on $(basename "$deb")"
