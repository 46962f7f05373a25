cmake_minimum_required(VERSION 3.20)
# Fails when a string literal in the sources spells a name the program
# shares with something outside it (a value of common/wire_names.h) anywhere
# but in that header: such names are referred to by their English names, so
# that each is spelled once.
#   cmake -DSOURCE_DIR=<repo>/src -P check_wire_literals.cmake
# Comments may name them; the seller's texts are not names.
# EXCLUDE: files (relative to SOURCE_DIR, separated by commas) not yet read.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()
set(header "${SOURCE_DIR}/common/wire_names.h")
string(REPLACE "," ";" EXCLUDE "${EXCLUDE}")
if(NOT EXISTS "${header}")
  message(FATAL_ERROR "${header} not found")
endif()

# The names: every literal the header assigns, but in the namespaces of
# plain words that other documents use too (a document's member names).
set(shared_words analysisDocument)
set(names "")
set(skipping "")
file(STRINGS "${header}" header_lines)
foreach(line IN LISTS header_lines)
  if(line MATCHES "^namespace ([A-Za-z]+) {")
    if(CMAKE_MATCH_1 IN_LIST shared_words)
      set(skipping "${CMAKE_MATCH_1}")
    endif()
  elseif(skipping AND line MATCHES "^}  // namespace ${skipping}")
    set(skipping "")
  elseif(NOT skipping AND line MATCHES "=[ \t]*u?\"([^\"]+)\"")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
# Plain words many JSON documents use as members (a box's sides, an error,
# a count): spelled out they name a document's own member, not the wire's.
list(REMOVE_ITEM names error count name width height left top words app)
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no names found in ${header}")
endif()

set(failures "")
file(GLOB_RECURSE files "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.in")
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
  if(file STREQUAL header OR shown IN_LIST EXCLUDE)
    continue()
  endif()
  # One list item a line: the list's own separators and brackets go first
  # (no name holds them).
  file(READ "${file}" content)
  string(REGEX REPLACE "[][;]" "," content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # Comments say what a name means; a line comment ends the code.
    if(line MATCHES "^[ \t]*(//|\\*|/\\*)")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]//[ \t].*$" "" code "${line}")
    string(REGEX MATCHALL "\"[^\"]*\"" literals "${code}")
    foreach(literal IN LISTS literals)
      string(REGEX REPLACE "^\"(.*)\"$" "\\1" text "${literal}")
      if(text IN_LIST names)
        list(APPEND failures "${shown}:${number}: \"${text}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "names of common/wire_names.h spelled out elsewhere:\n  ${shown}")
endif()
message(STATUS "wire literals: none of ${count} names spelled out of common/wire_names.h")
