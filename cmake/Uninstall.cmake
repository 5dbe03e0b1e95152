# SPDX-License-Identifier: BSD-2-Clause
# Removes every file that the last `cmake --install` (or `make install`) of
# this build tree wrote, as listed in install_manifest.txt. DESTDIR, when
# set, is put in front of each path again, as the install did. Folders stay:
# they may hold what other packages installed.
#
#   cmake -DNORV_MANIFEST=<build>/install_manifest.txt -P Uninstall.cmake
if(NOT EXISTS "${NORV_MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${NORV_MANIFEST} does not exist (install first)")
endif()

file(STRINGS "${NORV_MANIFEST}" files)
foreach(file IN LISTS files)
  set(path "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Uninstalling: ${path}")
    file(REMOVE "${path}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(FATAL_ERROR "Cannot remove ${path}")
    endif()
  else()
    message(STATUS "Not installed: ${path}")
  endif()
endforeach()
