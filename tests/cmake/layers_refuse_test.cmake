cmake_minimum_required(VERSION 3.20)
# The layers check on planted source trees: each case one file, and whether
# the check lets it stand.
#   cmake -DWORK_DIR=<scratch folder> -P layers_refuse_test.cmake

set(check ${CMAKE_CURRENT_LIST_DIR}/../../cmake/check_layers.cmake)
# file | its include | passes
set(cases
  "check/a.cpp|wordlib/word_library.h|yes"
  "check/a.cpp|net/service_api.h|no"
  "check/a.cpp|page/page_scripts.h|no"
  "wordlib/a.h|check/check.h|no"
  "capture/a.cpp|ocr/ocr_client.h|yes"
  "core/sub/a.cpp|app/main_window.h|no"
  "uninstall/a.cpp|platform/settings.h|yes"
  "uninstall/a.cpp|wordlib/list_ids.h|no"
  "extra/a.cpp|common/text.h|no"
)
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 include)
  list(GET parts 2 passes)
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(WRITE "${WORK_DIR}/${file}" "#include \"${include}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${check}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(passes STREQUAL "yes" AND NOT status EQUAL 0)
    list(APPEND failures "${file} including ${include} was refused")
  elseif(passes STREQUAL "no" AND status EQUAL 0)
    list(APPEND failures "${file} including ${include} was let stand")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "layers check:\n  ${shown}")
endif()
