# Runs at install time, before anything is copied (install(SCRIPT) in
# install.cmake; also on its own: cmake -DCMAKE_INSTALL_PREFIX=DIR -P ...).
#
# The install directory is the program's own: the uninstaller removes what was
# installed there and the directory with it. So a prefix that is shared with
# other programs (~/.local, /usr/local, a folder of the user's) is refused,
# naming a directory inside it to use instead. Accepted: a new or empty
# directory that is not one of the well-known shared prefixes, or an earlier
# install (it holds the marker .wordguard-install).

set(_wg_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" _wg_prefix "${_wg_prefix}")
set(_wg_dir "$ENV{DESTDIR}${_wg_prefix}")
if(_wg_dir STREQUAL "")
  set(_wg_dir "/")
endif()
# With links resolved, as the uninstaller sees its directory.
file(REAL_PATH "${_wg_dir}" _wg_real)

function(_wg_refuse why)
  message(FATAL_ERROR "wordguard: refusing to install into ${_wg_dir}: ${why}. "
    "Its uninstaller removes the install directory, so wordguard needs a directory "
    "of its own: a new or empty one such as ${_wg_prefix}/wordguard, or an earlier install.")
endfunction()

if(_wg_real STREQUAL "/")
  _wg_refuse("it is the root directory")
endif()

if("$ENV{HOME}" MATCHES "^/")
  file(REAL_PATH "$ENV{HOME}" _wg_home)
  string(FIND "${_wg_home}/" "${_wg_real}/" _wg_at)
  if(_wg_at EQUAL 0)
    _wg_refuse("it is the home directory or holds it")
  endif()
endif()

# Prefixes that are shared by their nature, even while still new or empty.
set(_wg_shared_prefixes /usr /usr/local /opt)
if("$ENV{HOME}" MATCHES "^/")
  list(APPEND _wg_shared_prefixes "${_wg_home}/.local")
endif()
foreach(_wg_shared IN LISTS _wg_shared_prefixes)
  file(REAL_PATH "${_wg_shared}" _wg_shared_real)
  # The prefix as given counts too: under DESTDIR it is where the files end up.
  if(_wg_real STREQUAL _wg_shared_real OR _wg_prefix STREQUAL _wg_shared)
    _wg_refuse("it is a prefix that other programs install into")
  endif()
endforeach()

if(EXISTS "${_wg_real}" AND NOT IS_DIRECTORY "${_wg_real}")
  _wg_refuse("it exists and is not a directory")
endif()

if(IS_DIRECTORY "${_wg_real}")
  set(_wg_marker "${_wg_real}/.wordguard-install")
  if(NOT (EXISTS "${_wg_marker}" AND NOT IS_DIRECTORY "${_wg_marker}"
          AND NOT IS_SYMLINK "${_wg_marker}"))
    # ls gets the name as an argument, so no character of it is a pattern.
    execute_process(COMMAND ls -A -- "${_wg_real}"
      OUTPUT_VARIABLE _wg_entries RESULT_VARIABLE _wg_ls ERROR_QUIET)
    if(NOT _wg_ls EQUAL 0)
      _wg_refuse("its contents cannot be read")
    elseif(NOT _wg_entries STREQUAL "")
      _wg_refuse("it holds other files and no wordguard install")
    endif()
  endif()
endif()
