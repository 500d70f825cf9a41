# shellcheck shell=bash
# Builds the Debian package from a build tree without building anything: the
# install rules run under the package's prefix into a stage, stripped as
# cpack strips, and cpack packs the stage with the build's own package
# settings. Sourced by the package's tests.
#
#   make_package BUILD_DIR SCRATCH_DIR     prints the .deb's path

make_package() {
  local build=$1 scratch=$2 prefix
  prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  if [[ -z $prefix ]]; then
    echo "CPackConfig.cmake names no packaging prefix" >&2
    return 1
  fi
  DESTDIR="$scratch/stage" cmake --install "$build" --prefix "$prefix" --strip \
    >"$scratch/stage.log" 2>&1 || { cat "$scratch/stage.log" >&2; return 1; }
  (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" \
    -D CPACK_INSTALL_CMAKE_PROJECTS= -D "CPACK_INSTALLED_DIRECTORIES=$scratch/stage;." \
    >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; return 1; }
  local debs=("$scratch"/package/*.deb)
  if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "cpack made no single .deb: ${debs[*]}" >&2
    return 1
  fi
  echo "${debs[0]}"
}
