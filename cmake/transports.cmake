# doorhost's SSH and web transports: their libraries, the web page built into
# the program, and the transports' own tests.

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(LIBWEBSOCKETS REQUIRED IMPORTED_TARGET libwebsockets)
target_link_libraries(doorhost_lib PUBLIC PkgConfig::LIBSSH PkgConfig::LIBWEBSOCKETS)

# The page is compiled in, so only what the program holds can be served. It
# is read when CMake configures, and editing it configures again.
set(web_page_source ${CMAKE_SOURCE_DIR}/tools/doorhost/web/index.html)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${web_page_source})
file(READ ${web_page_source} web_page_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," web_page_bytes "${web_page_hex}")
set(web_page_cpp ${CMAKE_BINARY_DIR}/generated/web_page.cpp)
file(CONFIGURE OUTPUT ${web_page_cpp} CONTENT
  "// Made by cmake/transports.cmake from tools/doorhost/web/index.html.\n#include <cstddef>\nextern const unsigned char kWebPage[] = {${web_page_bytes}};\nextern const std::size_t kWebPageSize = sizeof kWebPage;\n")
target_sources(doorhost_lib PRIVATE ${web_page_cpp})

if(RUMOURS_TESTS)
  # A small host that takes calls over telnet, SSH and the web with the
  # transports' entry points, for the transports' tests.
  add_executable(transport_harness tests/transports/transport_harness.cpp)
  target_compile_options(transport_harness PRIVATE ${RUMOURS_WARNINGS})
  target_link_libraries(transport_harness PRIVATE doorhost_lib)
  set_target_properties(transport_harness PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB transport_unit_tests CONFIGURE_DEPENDS tests/transports/*_test.cpp)
  if(transport_unit_tests)
    add_executable(transport_tests ${transport_unit_tests})
    target_compile_options(transport_tests PRIVATE ${RUMOURS_WARNINGS})
    target_include_directories(transport_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tools)
    target_link_libraries(transport_tests PRIVATE doorhost_lib GTest::gtest GTest::gtest_main)
    gtest_discover_tests(transport_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()

  # The system's Python has the distribution's WebSocket client.
  if(EXISTS /usr/bin/python3 AND NOT Python3_EXECUTABLE)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(GLOB transport_scripts CONFIGURE_DEPENDS tests/transports/test_*.py)
  foreach(script ${transport_scripts})
    get_filename_component(script_name ${script} NAME_WE)
    add_test(NAME transports.${script_name}
             COMMAND ${Python3_EXECUTABLE} ${script}
                     --bin ${CMAKE_BINARY_DIR}/bin --source ${CMAKE_SOURCE_DIR}
                     --artifacts ${CMAKE_BINARY_DIR}/test-artifacts)
    set_tests_properties(transports.${script_name} PROPERTIES TIMEOUT 240)
  endforeach()
endif()
