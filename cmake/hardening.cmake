# The usual hardening of a packaged program, for the optimised builds
# (Release and RelWithDebInfo): fortified C library calls, stack protector
# and stack clash checks, a position-independent executable, and a read-only
# relocation table bound at start (RELRO with BIND_NOW). Debug builds and the
# sanitizer and fuzz builds go without: fortification needs optimisation, and
# the sanitizers bring their own checks of the same calls. install.cmake names
# the programs once every target exists.
#
#   -DRUMOURS_HARDENING=OFF    leave all of it to the packager's own flags

option(RUMOURS_HARDENING "Build optimised programs with the usual hardening flags" ON)

# Hardens the programs named and every library of this project that they
# link, so the code that ships is built alike whichever test links it too; the
# tests' own files keep the plain flags. Called once all targets exist.
function(rumours_harden)
  if(NOT RUMOURS_HARDENING OR RUMOURS_SANITIZE OR RUMOURS_FUZZ
     OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)

  set(optimised "$<CONFIG:Release,RelWithDebInfo>")
  # Level 3 checks sizes known only at run time too; compilers that cannot
  # compute those get level 2. A level given elsewhere (a distribution's
  # compiler defaults, CXXFLAGS) is replaced rather than redefined.
  set(fortify_level 2)
  if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
     OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 9))
    set(fortify_level 3)
  endif()
  set(options -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify_level} -fstack-protector-strong
      -Wformat -Werror=format-security)
  check_cxx_compiler_flag(-fstack-clash-protection RUMOURS_HAVE_STACK_CLASH_PROTECTION)
  if(RUMOURS_HAVE_STACK_CLASH_PROTECTION)
    list(APPEND options -fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    check_cxx_compiler_flag(-fcf-protection RUMOURS_HAVE_CF_PROTECTION)
    if(RUMOURS_HAVE_CF_PROTECTION)
      list(APPEND options -fcf-protection)
    endif()
  endif()

  # The programs and, through their links, this project's libraries.
  set(pending ${ARGN})
  set(seen)
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target IN_LIST seen)
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    if(imported OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    list(APPEND seen ${target})
    target_compile_options(${target} PRIVATE "$<${optimised}:${options}>")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE "$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
endfunction()
