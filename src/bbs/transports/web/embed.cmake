# Writes the C++ file that holds the web page's files as byte arrays, run at
# build time by cmake/transports.cmake:
#
#   cmake -DOUTPUT=FILE -DNAMES=NAME,NAME... -DNAME=PATH ... -P embed.cmake
#
# Each NAME becomes `const unsigned char NAME[]` and `std::size_t NAMESize`.
# An empty PATH gives an array of size 0: the program then knows that file
# was not found when it was built.

set(source "// Made at build time by src/bbs/transports/web/embed.cmake.\n#include <cstddef>\n")
string(REPLACE "," ";" names "${NAMES}")
foreach(name IN LISTS names)
  set(path "${${name}}")
  set(bytes "")
  set(size 0)
  if(path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  # A trailing zero keeps every array non-empty.
  string(APPEND source
    "extern const unsigned char ${name}[] = {${bytes}0};\n"
    "extern const std::size_t ${name}Size = ${size};\n")
endforeach()
file(WRITE "${OUTPUT}" "${source}")
