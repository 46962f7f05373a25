# The interface page as it is served and installed: every top-level file of
# web/ and official-lists.js, which tools/web-lists writes from data/ (so the
# lists are kept in one place). The target wordguard_web makes
# WORDGUARD_WEB_BUILD_DIR afresh whenever one of them changes, so a file
# dropped from web/ does not linger; open its index.html for the local page.
find_program(WORDGUARD_NODE node)
if(NOT WORDGUARD_NODE)
  message(FATAL_ERROR "node is needed to write the page's official lists: run ./scripts/setup")
endif()

set(WORDGUARD_WEB_BUILD_DIR ${CMAKE_BINARY_DIR}/web)
file(GLOB wordguard_web_sources LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
set(wordguard_web_lists ${PROJECT_SOURCE_DIR}/data/official-general.json
  ${PROJECT_SOURCE_DIR}/data/official-shortvideo.json)
set(wordguard_web_generator ${PROJECT_SOURCE_DIR}/tools/web-lists/make-official-lists.js)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/web.stamp
  BYPRODUCTS ${WORDGUARD_WEB_BUILD_DIR}/official-lists.js
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${WORDGUARD_WEB_BUILD_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WORDGUARD_WEB_BUILD_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${wordguard_web_sources} ${WORDGUARD_WEB_BUILD_DIR}
  COMMAND ${WORDGUARD_NODE} ${wordguard_web_generator} ${WORDGUARD_WEB_BUILD_DIR}/official-lists.js
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web.stamp
  DEPENDS ${wordguard_web_sources} ${wordguard_web_lists} ${wordguard_web_generator}
  COMMENT "The interface page with its official lists in ${WORDGUARD_WEB_BUILD_DIR}"
  VERBATIM)
add_custom_target(wordguard_web ALL DEPENDS ${CMAKE_BINARY_DIR}/web.stamp)
