# doorhost's SSH and web transports: their libraries, the web page built into
# the program, and the transports' own tests.

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(LIBWEBSOCKETS REQUIRED IMPORTED_TARGET libwebsockets)
target_link_libraries(bbs_transports PUBLIC PkgConfig::LIBSSH PkgConfig::LIBWEBSOCKETS)

# The web page and everything it loads are compiled in, so only what the
# program holds can be served, and neither the installed program nor the
# package needs xterm.js or the font at run time. xterm.js comes from the npm
# registry (src/bbs/transports/web/package.json, installed there by
# scripts/install-deps.sh): Debian's libjs-xterm holds no browser build.
# Without it doorhost builds, and serve --web says how to get one.
set(RUMOURS_XTERM_DIR ${CMAKE_SOURCE_DIR}/src/bbs/transports/web/node_modules/xterm
    CACHE PATH "The xterm package (lib/xterm.js, css/xterm.css) built into doorhost's web page")
set(web_dir ${CMAKE_SOURCE_DIR}/src/bbs/transports/web)
set(xterm_js "")
set(xterm_css "")
if(EXISTS ${RUMOURS_XTERM_DIR}/lib/xterm.js AND EXISTS ${RUMOURS_XTERM_DIR}/css/xterm.css)
  set(xterm_js ${RUMOURS_XTERM_DIR}/lib/xterm.js)
  set(xterm_css ${RUMOURS_XTERM_DIR}/css/xterm.css)
else()
  message(STATUS "doorhost: no xterm.js in ${RUMOURS_XTERM_DIR} (scripts/install-deps.sh runs "
                 "npm ci there): serve --web will need --web-xterm DIR")
endif()
find_file(RUMOURS_WEB_FONT DejaVuSansMono.ttf
          PATHS /usr/share/fonts/truetype/dejavu /usr/share/fonts/TTF /usr/share/fonts/dejavu
          NO_DEFAULT_PATH DOC "The monospaced font built into doorhost's web page")
set(web_font "")
if(RUMOURS_WEB_FONT)
  set(web_font ${RUMOURS_WEB_FONT})
else()
  message(STATUS "doorhost: no DejaVuSansMono.ttf (fonts-dejavu-core): the web page will use "
                 "the browser's own monospaced font")
endif()
set(web_files_cpp ${CMAKE_BINARY_DIR}/generated/web_files.cpp)
# The sysop's page (sysop_web.h) shares the terminal, the font and the icon.
set(web_inputs ${web_dir}/index.html ${web_dir}/page.js ${web_dir}/page.css
    ${web_dir}/sysop.html ${web_dir}/sysop.js ${web_dir}/sysop.css
    ${web_dir}/favicon.svg ${xterm_js} ${xterm_css} ${web_font})
add_custom_command(
  OUTPUT ${web_files_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${web_files_cpp}
          -DNAMES=kWebPage,kWebScript,kWebStyle,kSysopPage,kSysopScript,kSysopStyle,kWebIcon,kXtermJs,kXtermCss,kWebFont
          -DkWebPage=${web_dir}/index.html -DkWebScript=${web_dir}/page.js
          -DkWebStyle=${web_dir}/page.css -DkSysopPage=${web_dir}/sysop.html
          -DkSysopScript=${web_dir}/sysop.js -DkSysopStyle=${web_dir}/sysop.css
          -DkWebIcon=${web_dir}/favicon.svg
          -DkXtermJs=${xterm_js} -DkXtermCss=${xterm_css} -DkWebFont=${web_font}
          -P ${web_dir}/embed.cmake
  DEPENDS ${web_inputs} ${web_dir}/embed.cmake
  COMMENT "Building the web page's files into doorhost"
  VERBATIM)
target_sources(bbs_transports PRIVATE ${web_files_cpp})
# The copy of xterm.js inside doorhost comes with its licence.
if(xterm_js AND EXISTS ${RUMOURS_XTERM_DIR}/LICENSE)
  include(GNUInstallDirs)
  install(FILES ${RUMOURS_XTERM_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME xterm.js.LICENSE)
endif()

if(RUMOURS_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB transport_unit_tests CONFIGURE_DEPENDS tests/transports/*_test.cpp)
  if(transport_unit_tests)
    add_executable(transport_tests ${transport_unit_tests})
    target_compile_options(transport_tests PRIVATE ${RUMOURS_WARNINGS})
    target_include_directories(transport_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(transport_tests PRIVATE bbs_commands GTest::gtest GTest::gtest_main)
    gtest_discover_tests(transport_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()

  # The system's Python has the distribution's WebSocket client.
  if(EXISTS /usr/bin/python3 AND NOT Python3_EXECUTABLE)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(GLOB transport_scripts CONFIGURE_DEPENDS tests/transports/test_*.py)
  # Without xterm.js serve --web does not start: the web tests say so and
  # are counted as skipped, not failed.
  if(xterm_js)
    set(xterm_built_in yes)
  else()
    set(xterm_built_in no)
    message(STATUS "doorhost: the web tests are skipped (no xterm.js)")
  endif()
  foreach(script ${transport_scripts})
    get_filename_component(script_name ${script} NAME_WE)
    add_test(NAME transports.${script_name}
             COMMAND ${Python3_EXECUTABLE} ${script}
                     --bin ${CMAKE_BINARY_DIR}/bin --source ${CMAKE_SOURCE_DIR}
                     --artifacts ${CMAKE_BINARY_DIR}/test-artifacts
                     --xterm-built-in ${xterm_built_in})
    set_tests_properties(transports.${script_name} PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
  endforeach()
endif()
