cmake_minimum_required(VERSION 3.20)
# Fails when a file of the reference service includes a header it may not:
# each folder of service/ names the folders (of service/ and of src/) it may
# use, so every dependency points one way:
#   src (common, platform, wordlib) → http, store, ocr → demo → routes → main
# Service headers are included as "service/<folder>/<file>.h".
#   cmake -DSERVICE_DIR=<repo>/service -P check_service_layers.cmake
if(NOT SERVICE_DIR)
  message(FATAL_ERROR "SERVICE_DIR not set")
endif()

# Folder → what it may include besides itself. "." is main() and its options.
set(allowed_http common platform)
set(allowed_store common platform)
set(allowed_ocr common platform)
set(allowed_demo http common platform)
set(allowed_routes http store ocr demo common platform wordlib)
set(allowed_. routes http store ocr demo common platform wordlib)
set(folders http store ocr demo routes .)
# Not C++: the OCR workers (Node.js), which the service starts as programs.
set(apart ocr-worker)

set(failures "")
foreach(folder IN LISTS folders)
  file(GLOB files "${SERVICE_DIR}/${folder}/*.h" "${SERVICE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
      if(path MATCHES "^service/[^/]+$")
        set(target .)
      elseif(path MATCHES "^service/([a-z_]+)/")
        set(target ${CMAKE_MATCH_1})
      elseif(path MATCHES "^([a-z_]+)/")
        set(target ${CMAKE_MATCH_1})
      else()
        # A bare name would be found beside the file or on an include path
        # nobody can see from here.
        set(target "")
      endif()
      if(target STREQUAL folder OR (target IN_LIST allowed_${folder}))
        continue()
      endif()
      file(RELATIVE_PATH shown "${SERVICE_DIR}" "${file}")
      list(APPEND failures "service/${shown}: ${line}")
    endforeach()
  endforeach()
endforeach()

# Every folder of service/ has its place.
include(${CMAKE_CURRENT_LIST_DIR}/unplaced_folders.cmake)
wordguard_unplaced_folders("${SERVICE_DIR}" service failures ${folders} ${apart})

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "service includes outside each folder's allowed list:\n  ${shown}")
endif()
message(STATUS "service layers: every include points the allowed way")
