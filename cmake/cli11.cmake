# The command-line library that doorhost's commands parse their options with:
# CLI11, header only (Debian's libcli11-dev). Its own package file gives the
# target CLI11::CLI11; where only the headers are installed, the same target is
# made from them.
find_package(CLI11 2.1 CONFIG QUIET)
if(NOT TARGET CLI11::CLI11)
  find_path(RUMOURS_CLI11_INCLUDE_DIR CLI/CLI.hpp)
  if(NOT RUMOURS_CLI11_INCLUDE_DIR)
    message(FATAL_ERROR "CLI11 (CLI/CLI.hpp) not found: install libcli11-dev "
                        "(scripts/install-deps.sh)")
  endif()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 INTERFACE ${RUMOURS_CLI11_INCLUDE_DIR})
endif()
