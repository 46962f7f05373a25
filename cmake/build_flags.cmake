# The compile and link flags every target of the project is built with, as
# targets to link PRIVATE:
#   wordguard_build_flags  warnings (errors under WORDGUARD_WERROR) and the
#                          sanitizers of WORDGUARD_SANITIZE
#   wordguard_qt_flags     the same for code that uses Qt, which also may not
#                          turn char* into QString or back unnoticed: the
#                          program's texts are Chinese, so every such turn
#                          names its encoding (QStringLiteral, fromUtf8, ...),
#                          and every connection to a function names the
#                          object it runs in (QT_NO_CONTEXTLESS_CONNECT: Qt
#                          6.7 and later enforce it; Debian 12's 6.4 ignores it)
# wordguard_check_build_flags() at the end of the top-level CMakeLists fails
# the configure step for a target that links neither.

add_library(wordguard_build_flags INTERFACE)
target_compile_options(wordguard_build_flags INTERFACE -Wall -Wextra)
if(WORDGUARD_WERROR)
  target_compile_options(wordguard_build_flags INTERFACE -Werror)
endif()
if(WORDGUARD_SANITIZE)
  target_compile_options(wordguard_build_flags INTERFACE
    -fsanitize=${WORDGUARD_SANITIZE} -fno-omit-frame-pointer -g)
  target_link_options(wordguard_build_flags INTERFACE -fsanitize=${WORDGUARD_SANITIZE})
  if(WORDGUARD_SANITIZE MATCHES "undefined")
    # A UBSan report ends the program, whatever UBSAN_OPTIONS says, so the
    # test that ran into it fails.
    target_compile_options(wordguard_build_flags INTERFACE -fno-sanitize-recover=undefined)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's uninitialised-use analysis gives false alarms on instrumented code
    # (std::function inside std::regex, for one).
    target_compile_options(wordguard_build_flags INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

add_library(wordguard_qt_flags INTERFACE)
target_link_libraries(wordguard_qt_flags INTERFACE wordguard_build_flags)
target_compile_definitions(wordguard_qt_flags INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
  QT_NO_CONTEXTLESS_CONNECT)

# Every library and program below `dir` links wordguard_build_flags or
# wordguard_qt_flags, so none is built without the warnings or the sanitizers.
function(wordguard_check_build_flags dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT "wordguard_build_flags" IN_LIST links AND NOT "wordguard_qt_flags" IN_LIST links)
      message(FATAL_ERROR "${target} (${dir}) links neither wordguard_build_flags nor "
                          "wordguard_qt_flags: add one with target_link_libraries(${target} PRIVATE ...)")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    wordguard_check_build_flags("${subdir}")
  endforeach()
endfunction()
