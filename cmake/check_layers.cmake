cmake_minimum_required(VERSION 3.20)
# Fails when a source folder of src/ includes a header of a folder above it
# in the layer order: every dependency points down the list.
#   cmake -DSOURCE_DIR=<repo>/src -P check_layers.cmake
# The uninstaller stands apart and may use only the platform layer and below.
set(layers common platform detect wordlib net ocr imaging page check capture core app)
set(apart uninstall)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

set(failures "")
foreach(folder IN LISTS layers apart)
  list(FIND layers ${folder} own)
  if(folder STREQUAL "uninstall")
    list(FIND layers platform own)
  endif()
  file(GLOB files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp"
       "${SOURCE_DIR}/${folder}/*.in")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" target "${line}")
      if(target STREQUAL folder)
        continue()
      endif()
      list(FIND layers ${target} other)
      if(other EQUAL -1 OR other GREATER own)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
        list(APPEND failures "${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

# Every folder of src/ has its place.
file(GLOB entries LIST_DIRECTORIES true "${SOURCE_DIR}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}")
    get_filename_component(name "${entry}" NAME)
    if(NOT name IN_LIST layers AND NOT name IN_LIST apart)
      list(APPEND failures "src/${name}: a folder without a layer")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "includes against the layer order (${layers}):\n  ${shown}")
endif()
message(STATUS "layers: every include points down ${layers}")
