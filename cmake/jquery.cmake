# jQuery 2.1.4, which the fetch window puts into product pages, comes from npm
# as resources/package-lock.json pins it (scripts/setup installs it). The
# program carries it without the licence banner and the source-map comment:
# the page gets the library alone.
#
# Sets WORDGUARD_JQUERY_FILE (the script as the program carries it) and
# WORDGUARD_APP_QRC (the program's resources: that script and the icon).

set(wordguard_npm_dir ${PROJECT_SOURCE_DIR}/resources)
set(wordguard_jquery_npm_file ${wordguard_npm_dir}/node_modules/jquery/dist/jquery.min.js)
# scripts/setup copies the lockfile here after each install.
set(wordguard_npm_stamp ${wordguard_npm_dir}/node_modules/.wordguard-lock)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wordguard_npm_dir}/package-lock.json)

file(READ ${wordguard_npm_dir}/package-lock.json wordguard_lock)
if(EXISTS ${wordguard_npm_stamp})
  file(READ ${wordguard_npm_stamp} wordguard_installed_lock)
else()
  set(wordguard_installed_lock "")
endif()
if(NOT EXISTS ${wordguard_jquery_npm_file} OR NOT wordguard_lock STREQUAL wordguard_installed_lock)
  message(FATAL_ERROR "jQuery is not installed as resources/package-lock.json pins it "
                      "(${wordguard_jquery_npm_file}): run ./scripts/setup")
endif()

file(READ ${wordguard_jquery_npm_file} wordguard_jquery)
string(FIND "${wordguard_jquery}" "\n" wordguard_banner_end)
string(FIND "${wordguard_jquery}" "\n//# sourceMappingURL=" wordguard_map_start REVERSE)
if(NOT wordguard_jquery MATCHES "^/\\*! jQuery v2\\.1\\.4 " OR wordguard_map_start EQUAL -1)
  message(FATAL_ERROR "${wordguard_jquery_npm_file} is not the jQuery 2.1.4 release file: "
                      "run ./scripts/setup")
endif()
math(EXPR wordguard_code_start "${wordguard_banner_end} + 1")
math(EXPR wordguard_code_length "${wordguard_map_start} - ${wordguard_code_start}")
string(SUBSTRING "${wordguard_jquery}" ${wordguard_code_start} ${wordguard_code_length} wordguard_jquery)

set(WORDGUARD_JQUERY_FILE ${CMAKE_BINARY_DIR}/resources/jquery-2.1.4.min.js)
# Written only when it changed, so a new configure run rebuilds nothing.
if(EXISTS ${WORDGUARD_JQUERY_FILE})
  file(READ ${WORDGUARD_JQUERY_FILE} wordguard_jquery_before)
endif()
if(NOT wordguard_jquery STREQUAL "${wordguard_jquery_before}")
  file(WRITE ${WORDGUARD_JQUERY_FILE} "${wordguard_jquery}")
endif()
set(WORDGUARD_APP_QRC ${CMAKE_BINARY_DIR}/resources/wordguard.qrc)
configure_file(${PROJECT_SOURCE_DIR}/resources/wordguard.qrc.in ${WORDGUARD_APP_QRC} @ONLY)
