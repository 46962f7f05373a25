cmake_minimum_required(VERSION 3.20)
# Fails when a source folder of src/ includes a header of a folder it may
# not use (cmake/layers.cmake has the table), or when the table itself lets a
# folder use one that does not stand below it.
#   cmake -DSOURCE_DIR=<repo>/src -P check_layers.cmake

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/unplaced_folders.cmake)

set(failures "")
# The table points down the order only.
foreach(folder IN LISTS WORDGUARD_LAYERS)
  list(FIND WORDGUARD_LAYERS ${folder} own)
  foreach(used IN LISTS WORDGUARD_USES_${folder})
    list(FIND WORDGUARD_LAYERS ${used} other)
    if(other EQUAL -1 OR other GREATER_EQUAL own)
      list(APPEND failures "layers.cmake: ${folder} may use ${used}, which is not below it")
    endif()
  endforeach()
endforeach()
foreach(folder IN LISTS WORDGUARD_LAYERS_APART)
  foreach(used IN LISTS WORDGUARD_USES_${folder})
    if(NOT used IN_LIST WORDGUARD_LAYERS)
      list(APPEND failures "layers.cmake: ${folder} may use ${used}, which is no layer")
    endif()
  endforeach()
endforeach()

foreach(folder IN LISTS WORDGUARD_LAYERS WORDGUARD_LAYERS_APART)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp"
       "${SOURCE_DIR}/${folder}/*.in")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" target "${line}")
      if(target STREQUAL folder OR target IN_LIST WORDGUARD_USES_${folder})
        continue()
      endif()
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      list(APPEND failures "${shown}: ${line} (${folder} may use: ${WORDGUARD_USES_${folder}})")
    endforeach()
  endforeach()
endforeach()

# Every folder of src/ has its place.
wordguard_unplaced_folders("${SOURCE_DIR}" src failures ${WORDGUARD_LAYERS} ${WORDGUARD_LAYERS_APART})

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "includes against the layer table:\n  ${shown}")
endif()
message(STATUS "layers: every include within the table (${WORDGUARD_LAYERS})")
