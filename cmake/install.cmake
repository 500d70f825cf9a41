# Installation, the Debian package, and the tests of both (and of the README's
# recipes). Included at the end of the top-level CMakeLists.txt.
#
#   cmake --install build [--prefix /usr]    the programs, man pages, starting
#                                            door files, the systemd unit, the
#                                            logrotate recipe
#   cd build && cpack -G DEB                 rumours_VERSION_ARCH.deb

include(GNUInstallDirs)

set(RUMOURS_VERSION "${PROJECT_VERSION}")

set(RUMOURS_DATA_SUBDIR "${CMAKE_INSTALL_DATADIR}/rumours")
set(RUMOURS_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit goes, under the install prefix unless absolute")
set(RUMOURS_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING
    "Where the system user's sysusers.d entry goes, under the install prefix unless absolute")

# What the programs know about their build: the version, and where the
# starting door files are, relative to the installed programs (so the
# installed tree can move as a whole) or, for a run from this build tree,
# in the source tree.
file(RELATIVE_PATH RUMOURS_DATA_FROM_BIN
     "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/rumours")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/build_info.h" @ONLY CONTENT [[
#pragma once

// What the build knows about the programs: their version, and where the
// starting door files of a new BBS are found.

#define RUMOURS_VERSION "@RUMOURS_VERSION@"
// The installed data directory, relative to the installed programs' directory.
#define RUMOURS_DATA_FROM_BIN "@RUMOURS_DATA_FROM_BIN@"
// The programs' directory in the build tree, and the source tree's door files
// that a program run from there starts a BBS with.
#define RUMOURS_BUILD_BIN_DIR "@CMAKE_RUNTIME_OUTPUT_DIRECTORY@"
#define RUMOURS_SOURCE_DOOR_FILES "@CMAKE_SOURCE_DIR@/demo/door"
]])
foreach(target rumours doorhost bbs_commands)
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated")
endforeach()

install(TARGETS rumours doorhost RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A stripped install (cpack's, `cmake --install --strip`) drops the compiler's
# notes as well, as Debian's own packaging tools do.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(RUMOURS_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
        set(RUMOURS_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
      endif()
      foreach(program rumours doorhost)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                --remove-section=.note
                                \"\$ENV{DESTDIR}\${RUMOURS_BINDIR}/\${program}\"
                        RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"objcopy could not drop the notes of \${program}\")
        endif()
      endforeach()
    endif()
  ")
endif()
install(FILES
          "${CMAKE_SOURCE_DIR}/demo/door/vornhald.cnf"
          "${CMAKE_SOURCE_DIR}/demo/door/vornhald.dat"
          "${CMAKE_SOURCE_DIR}/demo/door/vornhald.pcb"
        DESTINATION "${RUMOURS_DATA_SUBDIR}/door")
# doorhost(8) lists the node records' fields from the records' own table: a
# small program built on the shared formats writes the page from its template.
add_executable(record_fields_roff "${CMAKE_SOURCE_DIR}/man/record_fields_roff.cpp")
target_compile_options(record_fields_roff PRIVATE ${RUMOURS_WARNINGS})
target_link_libraries(record_fields_roff PRIVATE formats)
set(RUMOURS_DOORHOST_MAN "${CMAKE_BINARY_DIR}/man/doorhost.8")
add_custom_command(
  OUTPUT "${RUMOURS_DOORHOST_MAN}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
  COMMAND record_fields_roff "${CMAKE_SOURCE_DIR}/man/doorhost.8.in" "${RUMOURS_DOORHOST_MAN}"
  DEPENDS record_fields_roff "${CMAKE_SOURCE_DIR}/man/doorhost.8.in"
  COMMENT "Writing doorhost.8 with the node records' fields"
  VERBATIM)

# Manual pages and the changelog are installed compressed, as Debian wants
# them: gzip -9n, which leaves out the name and time, so the same sources
# give the same package.
find_program(RUMOURS_GZIP gzip REQUIRED)
function(rumours_gzip input output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND sh -c "\"$1\" -9n -c \"$2\" >\"$3\"" sh "${RUMOURS_GZIP}" "${input}" "${output}"
    DEPENDS "${input}"
    VERBATIM)
endfunction()
rumours_gzip("${CMAKE_SOURCE_DIR}/man/rumours.6" "${CMAKE_BINARY_DIR}/man/rumours.6.gz")
rumours_gzip("${RUMOURS_DOORHOST_MAN}" "${CMAKE_BINARY_DIR}/man/doorhost.8.gz")

# The package's maintainer, named in its control file and its changelog.
set(RUMOURS_MAINTAINER "Rumour door developers <rumours@example.org>" CACHE STRING
    "The Debian package's maintainer: a name and a mail address")
configure_file("${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in"
               "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
rumours_gzip("${CMAKE_BINARY_DIR}/packaging/changelog" "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
add_custom_target(man_pages ALL DEPENDS
                  "${CMAKE_BINARY_DIR}/man/rumours.6.gz" "${CMAKE_BINARY_DIR}/man/doorhost.8.gz"
                  "${CMAKE_BINARY_DIR}/packaging/changelog.gz")

install(FILES "${CMAKE_BINARY_DIR}/man/rumours.6.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")
install(FILES "${CMAKE_BINARY_DIR}/man/doorhost.8.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/debian/copyright"
              "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# Completion of doorhost's commands and options, found by bash-completion by name.
install(FILES "${CMAKE_SOURCE_DIR}/completions/doorhost"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES "${CMAKE_SOURCE_DIR}/demo/DOOR32.SYS" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")

# The unit names the installed doorhost, so it is written at install time,
# when the prefix is known (cpack installs under its own prefix).
function(rumours_install_destination dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
rumours_install_destination("${RUMOURS_SYSTEMD_UNIT_DIR}" unit_destination)
install(CODE "
  set(RUMOURS_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(RUMOURS_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  endif()
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/doorhost.service.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/doorhost.service\" @ONLY)
  file(INSTALL DESTINATION \"${unit_destination}\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/packaging/doorhost.service\")
")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/sysusers.conf"
        DESTINATION "${RUMOURS_SYSUSERS_DIR}" RENAME rumours.conf)
# The call log's logrotate recipe goes where the system's configuration is:
# /etc for the prefix /usr (the package), PREFIX/etc for any other, decided
# at install time as the unit's directory is.
install(CODE "
  set(RUMOURS_LOGROTATE_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d\")
  if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
    set(RUMOURS_LOGROTATE_DIR /etc/logrotate.d)
  endif()
  file(INSTALL DESTINATION \"\${RUMOURS_LOGROTATE_DIR}\" TYPE FILE
       FILES \"${CMAKE_SOURCE_DIR}/packaging/logrotate.conf\" RENAME rumours)
")

# The Debian package: `cpack -G DEB` in the build directory (or the
# `package` target).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rumours)
set(CPACK_PACKAGE_VERSION "${RUMOURS_VERSION}")
set(CPACK_PACKAGE_VENDOR "the rumour door's developers")
set(CPACK_PACKAGE_CONTACT "${RUMOURS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RUMOURS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "rumour door for bulletin boards, with a small host BBS")
# CPack starts every line of the long description with the space that the
# control file wants; one of its own would make the line display verbatim.
# Each line stays within 79 characters, 80 with that space.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A bulletin-board door that keeps a shared file of short texts written by
callers, the rumours, running on a small virtual PC of its own, and doorhost,
a host BBS for Linux that offers it to callers over telnet, SSH and the web
(a systemd unit included), bridges other BBS packages and moderates the
rumour file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES TRUE)
find_program(RUMOURS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RUMOURS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The maintainer scripts add the system user (systemd-sysusers, else
# adduser) and keep the service's enable state and run state with
# deb-systemd-helper and deb-systemd-invoke.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/debian/postinst"
    "${CMAKE_SOURCE_DIR}/packaging/debian/prerm"
    "${CMAKE_SOURCE_DIR}/packaging/debian/postrm"
    "${CMAKE_SOURCE_DIR}/packaging/debian/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# The shipped programs, and the libraries they link, get the hardening flags.
rumours_harden(rumours doorhost)

if(RUMOURS_TESTS)
  # Installs into a scratch root and builds the package from this build tree
  # (nothing is rebuilt), then runs what was installed.
  add_test(NAME install_and_package
           COMMAND bash "${CMAKE_SOURCE_DIR}/tests/install/install_test.sh"
                   "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
  # The install rules write the unit into the build tree: one of these tests
  # at a time.
  set_tests_properties(install_and_package PROPERTIES TIMEOUT 300 RESOURCE_LOCK rumours_install)
  # lintian on the package; skipped where lintian is missing.
  add_test(NAME package_lintian
           COMMAND bash "${CMAKE_SOURCE_DIR}/tests/install/lintian_test.sh"
                   "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
  set_tests_properties(package_lintian PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                       RESOURCE_LOCK rumours_install)
  # The package installed, upgraded, removed and purged with dpkg on this
  # machine: as root, in CI or with RUMOURS_TEST_DPKG=1; skipped elsewhere.
  add_test(NAME package_dpkg_lifecycle
           COMMAND bash "${CMAKE_SOURCE_DIR}/tests/install/dpkg_test.sh"
                   "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
  set_tests_properties(package_dpkg_lifecycle PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                       RESOURCE_LOCK rumours_install)
  # codespell over the sources, pages and documents; skipped without it.
  add_test(NAME spelling
           COMMAND bash "${CMAKE_SOURCE_DIR}/tests/install/spelling_test.sh" "${CMAKE_SOURCE_DIR}")
  set_tests_properties(spelling PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
  # Every shell block of the README marked runnable, each in a scratch
  # directory with the built programs on PATH.
  add_test(NAME readme_recipes
           COMMAND bash "${CMAKE_SOURCE_DIR}/tests/readme/readme_test.sh"
                   "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  set_tests_properties(readme_recipes PROPERTIES TIMEOUT 300)
  # A door that reports a failed start-up ends with code 0: the recipe test
  # must fail such a recipe all the same.
  add_test(NAME readme_recipes_catch_a_door_that_did_not_start
           COMMAND bash "${CMAKE_SOURCE_DIR}/tests/readme/readme_test.sh"
                   "${CMAKE_SOURCE_DIR}/tests/readme/door_not_started.md"
                   "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  set_tests_properties(readme_recipes_catch_a_door_that_did_not_start PROPERTIES
                       TIMEOUT 60
                       PASS_REGULAR_EXPRESSION "FAIL: the README's block at line 8 starts a door")
endif()
