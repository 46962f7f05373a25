# wordguard_unplaced_folders(<dir> <shown> <out> <known folder>...) appends to
# the list <out> a failure for every folder of <dir> that is none of the
# known ones: a new folder has to take its place in a layer table first.
function(wordguard_unplaced_folders dir shown out)
  file(GLOB entries LIST_DIRECTORIES true "${dir}/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}")
      get_filename_component(name "${entry}" NAME)
      if(NOT name IN_LIST ARGN)
        list(APPEND ${out} "${shown}/${name}: a folder without a layer")
      endif()
    endif()
  endforeach()
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()
