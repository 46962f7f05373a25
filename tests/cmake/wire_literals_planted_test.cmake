cmake_minimum_required(VERSION 3.20)
# The wire-literal check on planted source trees: a name spelled out in code
# fails, the same name in a comment, in the header itself or inside a longer
# text does not.
#   cmake -DWORK_DIR=<scratch folder> -DHEADER=<repo>/src/common/wire_names.h -P wire_literals_planted_test.cmake

set(check ${CMAKE_CURRENT_LIST_DIR}/../../cmake/check_wire_literals.cmake)
# code line | passes
set(cases
  "auto c = u\"jiancejixianci\"§no"
  "if (scope == \"gf\") return§no"
  "const char* f = \"vizivev.ini\"§no"
  "x(\"a\", \"zhutu\")§no"
  "// the page sends \"jiancejixianci\"§yes"
  "auto t = u\"极限词检测中\"§yes"
  "auto s = \"jiancejixianci now\"§yes"
  "auto c = wire::command::startCheck§yes"
)
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "§" ";" parts "${case}")
  list(GET parts 0 code)
  list(GET parts 1 passes)
  file(REMOVE_RECURSE "${WORK_DIR}")
  configure_file("${HEADER}" "${WORK_DIR}/common/wire_names.h" COPYONLY)
  file(WRITE "${WORK_DIR}/app/a.cpp" "#include <x>\n\nvoid f() {\n    ${code};\n}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${check}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(passes STREQUAL "yes" AND NOT status EQUAL 0)
    list(APPEND failures "refused: ${code}")
  elseif(passes STREQUAL "no" AND status EQUAL 0)
    list(APPEND failures "let stand: ${code}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "wire-literal check:\n  ${shown}")
endif()
