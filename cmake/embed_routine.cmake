# Turns an assembled routine into a C++ header: its bytes as an array and
# the symbols of its symbol table as constants.
#   cmake -DBIN=routine.bin -DSYMBOLS=routine.sym (pasmo's "name EQU 0ABCDH" lines,
#         or nm's "0000abcd T name" lines) -DNAME=z80_stream -DOUT=routine.hpp -P embed_routine.cmake
# INTERFACE: a pattern for the symbols wanted (the routine's trk_ names).
# Without BIN, only the symbols.
set(code "")
if(DEFINED BIN)
  file(READ "${BIN}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  set(code "constexpr unsigned char ${NAME}_code[${size}] = {\n    ${bytes}\n};\n")
endif()

set(constants "")
file(STRINGS "${SYMBOLS}" lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+EQU[ \t]+0*([0-9A-Fa-f]+)H$")
    set(symbol "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^([0-9a-f]+) [A-Za-z] ([A-Za-z_][A-Za-z0-9_]*)$")
    set(symbol "${CMAKE_MATCH_2}")
    set(value "${CMAKE_MATCH_1}")
  else()
    continue()
  endif()
  # The routine's interface only: its entry points and constants.
  if(NOT DEFINED INTERFACE)
    set(INTERFACE "^(trk|TRK)_")
  endif()
  if(NOT symbol MATCHES "${INTERFACE}")
    continue()
  endif()
  if(value STREQUAL "")
    set(value 0)
  endif()
  string(APPEND constants "constexpr unsigned ${NAME}_${symbol} = 0x${value};\n")
endforeach()

file(WRITE "${OUT}.new"
"// Made at build time from ${SYMBOLS}; do not edit.
#pragma once

${code}${constants}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
