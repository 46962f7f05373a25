# The installed layout: one user-level application directory of the
# program's own (the install prefix) holding both programs, the local
# interface page and the install marker. scripts/install adds the desktop
# entries outside of it.
#
#   PREFIX/wordguard, PREFIX/uninstall, PREFIX/wordguard-check, PREFIX/wordguard.png
#   PREFIX/Usdata/weblod/*      the built page (cmake/web_page.cmake) except waibu.js
#   PREFIX/Usdata/check/*       the official lists wordguard-check reads by default
#   PREFIX/.wordguard-install   the marker the uninstaller looks for

set(WORDGUARD_WEBSITE_URL "https://${WORDGUARD_SERVICE_HOST}/" CACHE STRING
  "Address of the product's website (the Start Menu link)")

# A plain "cmake --install build" lands in the user's own application folder.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local/opt/wordguard" CACHE PATH "Install directory" FORCE)
endif()

# First of all: the install directory must be the program's own, as the
# uninstaller removes it (a shared prefix such as ~/.local is refused).
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_guard.cmake)

# The programs find their files beside themselves, and Qt comes from the system.
if(TARGET wordguard)
  install(TARGETS wordguard RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/app-icon.png DESTINATION . RENAME wordguard.png)
endif()
if(TARGET uninstall)
  install(TARGETS uninstall RUNTIME DESTINATION .)
endif()

# The local page is refreshed as a whole, so files dropped from web/ do not
# linger; the rest of Usdata/ (settings, caches, cookies) is the user's and is
# kept across reinstalls. REMOVE_RECURSE removes a symbolic link itself, never
# what it points to.
install(CODE "file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Usdata/weblod\")")
install(DIRECTORY ${WORDGUARD_WEB_BUILD_DIR}/ DESTINATION Usdata/weblod PATTERN waibu.js EXCLUDE)

# The command-line checker and the official lists it reads by default,
# refreshed as a whole like the local page.
install(PROGRAMS $<TARGET_FILE:wordguard-check> DESTINATION .)
install(CODE "file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Usdata/check\")")
install(FILES ${PROJECT_SOURCE_DIR}/data/official-general.json ${PROJECT_SOURCE_DIR}/data/official-shortvideo.json
  DESTINATION Usdata/check)

# The marker goes in last: a directory holds it only once the programs are there.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install/.wordguard-install
  CONTENT "wordguard ${PROJECT_VERSION}\n")
install(FILES ${CMAKE_BINARY_DIR}/install/.wordguard-install DESTINATION .)
