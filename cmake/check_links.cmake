cmake_minimum_required(VERSION 3.20)
# Fails when a program links a library it must do without: by the build's
# own list of what it links (LINKS_FILE, written at configure time) and by
# what its binary loads (ldd).
#   cmake -DLINKS_FILE=<file> -DBINARY=<program> -DFORBIDDEN=<regex> -P check_links.cmake
# FORBIDDEN matches a library's name in the list or a line of ldd.

foreach(var LINKS_FILE BINARY FORBIDDEN)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

set(failures "")
file(STRINGS "${LINKS_FILE}" links)
foreach(library IN LISTS links)
  if(library MATCHES "${FORBIDDEN}")
    list(APPEND failures "links ${library}")
  endif()
endforeach()

find_program(LDD ldd)
if(LDD)
  execute_process(COMMAND ${LDD} "${BINARY}" OUTPUT_VARIABLE loaded RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND failures "ldd ${BINARY} failed")
  endif()
  string(REPLACE "\n" ";" loaded "${loaded}")
  foreach(line IN LISTS loaded)
    if(line MATCHES "${FORBIDDEN}")
      string(STRIP "${line}" line)
      list(APPEND failures "loads ${line}")
    endif()
  endforeach()
endif()

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "${BINARY}:\n  ${shown}")
endif()
list(LENGTH links count)
message(STATUS "${BINARY}: none of ${count} libraries matches ${FORBIDDEN}")
