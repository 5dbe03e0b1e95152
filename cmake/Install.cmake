# SPDX-License-Identifier: BSD-2-Clause
# Install rules: what a board image (Yocto, Buildroot, a Debian package)
# takes from this project, split into components so that packagers can put
# them into separate packages:
#   runtime      libnorv_secvid_ca.so.1, the daemon, its systemd unit and
#                its man page
#   development  public header, libnorv_secvid_ca.so, norv_secvid_ca.pc and
#                the CMake package norv_secvid_ca (target NorvSecvid::norv_secvid_ca)
#   tools        norv_secvid_tool, the bring-up tool, and its man page
#   doc          the driver's interface and the board integrator's guide
#
# Nothing installed is a libteec, a teec.pc or a tee_client_api.h: the
# programs and clients use OP-TEE's client as the system has it. The
# simulated platform is not installed either; it runs from the build tree
# (README, "Developing clients without a board").
#
# Every destination comes from GNUInstallDirs, so a multiarch libdir
# (lib/aarch64-linux-gnu) or lib64 is honoured everywhere, the generated
# pkg-config files included.
#
# Included at the end of the top-level CMakeLists.txt, once every target
# exists. `make uninstall` removes what the last install wrote
# (install_manifest.txt).

include(CMakePackageConfigHelpers)

set(NORV_SECVID_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/norv_secvid_ca" CACHE STRING
    "Where the CMake package norv_secvid_ca is installed (relative to the prefix)")
# systemd's own unit directory is <prefix>/lib/systemd/system on every
# distribution, whatever the library directory is (lib64, lib/<multiarch>).
set(NORV_SECVID_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit is installed (relative to the prefix, or absolute)")
set(NORV_SECVID_STDBUF "/usr/bin/stdbuf" CACHE FILEPATH
    "coreutils' stdbuf on the target; the unit runs the daemon through it so that log lines reach the journal at once")

# Where the udev rule for the protected heaps goes: empty for udev's own
# directory when installing into /usr (pkg-config udev's udevdir, else
# /usr/lib/udev/rules.d) and <prefix>/lib/udev/rules.d under any other
# prefix, decided at install time; otherwise relative to the prefix, or
# absolute.
set(NORV_SECVID_UDEV_RULES_DIR "" CACHE STRING
    "Where the udev rule of the DMA-BUF heaps is installed (empty: udev's own directory for /usr, <prefix>/lib/udev/rules.d elsewhere)")
option(NORV_SECVID_INSTALL_UDEV_RULE "Install the udev rule that gives the protected DMA-BUF heaps to group video" ON)

# pkg-config spelling of a GNUInstallDirs directory: below ${<base>}
# (prefix or exec_prefix) when relative, as given when absolute.
function(norv_pc_dir out base dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${${base}}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# A path found in the toolchain's CMAKE_SYSROOT as it is on the target.
function(norv_on_target out path)
  string(REGEX REPLACE "/+$" "" root "${CMAKE_SYSROOT}")
  string(LENGTH "${root}/" n)
  string(SUBSTRING "${path}" 0 ${n} head)
  if(root AND head STREQUAL "${root}/")
    math(EXPR n "${n} - 1")
    string(SUBSTRING "${path}" ${n} -1 path)
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Installed programs and libraries find libnorv_secvid_ca
# through a RUNPATH relative to their own location, so that a prefix
# outside the system's library directories (an /opt prefix, a staging
# prefix, a prefix given to `cmake --install --prefix`) works and can move.
# OP-TEE's libteec comes from the system's library directories; a native
# build against one outside them (the one tools/setup/install-deps.sh builds on a
# machine without Debian's) adds that directory, so that such an install
# runs on the machine that built it. Installed into /usr, /, or any prefix
# whose libdir the toolchain searches anyway, the RUNPATH is removed again
# at install time, as distributions require.
set(norv_system_libdirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES})
set(norv_teec_rpath "")
get_filename_component(norv_teec_dir "${NORV_SECVID_TEEC_LIBRARY_FILE}" DIRECTORY)
if(NOT CMAKE_CROSSCOMPILING AND norv_teec_dir AND NOT norv_teec_dir IN_LIST norv_system_libdirs)
  set(norv_teec_rpath "${norv_teec_dir}")
endif()
# Install-time code about the prefix actually installed into: norv_prefix
# (without a trailing slash), norv_distribution_prefix (TRUE for /usr and /)
# and norv_system_prefix (TRUE for those and for any prefix whose libdir the
# toolchain searches anyway). Install scripts run without the project's
# policies: no IN_LIST there.
set(norv_prefix_code "
  string(REGEX REPLACE \"/+$\" \"\" norv_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(norv_distribution_prefix FALSE)
  if(norv_prefix STREQUAL \"\" OR norv_prefix STREQUAL \"/usr\")
    set(norv_distribution_prefix TRUE)
  endif()
  set(norv_system_libdirs \"${norv_system_libdirs}\")
  list(FIND norv_system_libdirs \"\${norv_prefix}/${CMAKE_INSTALL_LIBDIR}\" norv_found)
  set(norv_system_prefix \${norv_distribution_prefix})
  if(NOT norv_found EQUAL -1)
    set(norv_system_prefix TRUE)
  endif()")

# Installs a pkg-config file generated from `template` at install time, so
# that it follows the prefix actually installed into (cmake --install
# --prefix <dir> as well as the configured prefix). Under /usr (or /) the
# prefix is written out, as distributions have it and as pkg-config's
# sysroot handling expects (DESTDIR is added by file(INSTALL) and appears
# nowhere in the file); under any other prefix it is ${pcfiledir} and the
# way up from the .pc's folder, so that the tree still resolves after it has
# been moved.
function(norv_install_pc template name component)
  norv_pc_dir(PC_LIBDIR exec_prefix "${CMAKE_INSTALL_LIBDIR}")
  norv_pc_dir(PC_INCLUDEDIR prefix "${CMAKE_INSTALL_INCLUDEDIR}")
  # The prefix is left as a placeholder that the install step fills in.
  set(PC_PREFIX "@NORV_INSTALL_PREFIX@")
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/norv_pc/${name}.pc.in")
  configure_file("${template}" "${stage}" @ONLY)
  set(relative_prefix "")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(dest "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  else()
    set(dest "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
      file(RELATIVE_PATH relative_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
      string(REGEX REPLACE "/$" "" relative_prefix "${relative_prefix}")
    endif()
  endif()
  install(CODE "${norv_prefix_code}
    set(NORV_INSTALL_PREFIX \"\${norv_prefix}\")
    if(NOT norv_distribution_prefix AND NOT \"${relative_prefix}\" STREQUAL \"\")
      set(NORV_INSTALL_PREFIX \"\\\${pcfiledir}/${relative_prefix}\")
    endif()
    configure_file(\"${stage}\" \"${CMAKE_CURRENT_BINARY_DIR}/norv_pc/install/${name}.pc\" @ONLY)
    file(INSTALL DESTINATION \"${dest}\" TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/norv_pc/install/${name}.pc\")
  " COMPONENT ${component})
endfunction()
# Gives `target`, installed into `dir` by the install(TARGETS) before, its
# RUNPATH as above.
function(norv_relative_rpath target dir component)
  if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    file(RELATIVE_PATH rel "/${dir}" "/${CMAKE_INSTALL_LIBDIR}")
    if(rel STREQUAL "")
      set_property(TARGET ${target} PROPERTY INSTALL_RPATH "\$ORIGIN")
    else()
      set_property(TARGET ${target} PROPERTY INSTALL_RPATH "\$ORIGIN/${rel}")
    endif()
  endif()
  if(norv_teec_rpath)
    set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "${norv_teec_rpath}")
  endif()
  install(CODE "${norv_prefix_code}
    if(norv_system_prefix)
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${norv_prefix}/${dir}/$<TARGET_FILE_NAME:${target}>\")
    endif()" COMPONENT ${component})
endfunction()

# ---- How clients reach the TEE client library -------------------------------
# The public header includes tee_client_api.h, and clients release what the
# library hands out with libteec, so they compile and link against the TEE
# client the library was built against. norv_secvid_ca.pc requires its
# pkg-config module when it came with one (OP-TEE's teec.pc or
# libteec.pc); otherwise (Debian's
# optee-client-dev, optee_client 3.x) the .pc carries the header's and the
# library's directories itself, left out where the compiler searches them
# anyway, and the package's config file searches them first. Paths in the
# toolchain's CMAKE_SYSROOT are written as on the target, as pkg-config's
# sysroot handling expects.
set(PC_TEEC_REQUIRES "")
set(PC_TEEC_CFLAGS "")
set(PC_TEEC_LIBS "")
set(NORV_TEEC_HINT_INCLUDE_DIR "")
set(NORV_TEEC_HINT_LIBRARY_DIR "")
if(NORV_SECVID_TEEC_PKG_MODULE)
  set(PC_TEEC_REQUIRES "Requires: ${NORV_SECVID_TEEC_PKG_MODULE}")
else()
  get_filename_component(teec_libdir "${NORV_TEEC_LIBRARY}" DIRECTORY)
  norv_on_target(NORV_TEEC_HINT_INCLUDE_DIR "${NORV_TEEC_INCLUDE_DIR}")
  norv_on_target(NORV_TEEC_HINT_LIBRARY_DIR "${teec_libdir}")
  if(NOT NORV_TEEC_INCLUDE_DIR IN_LIST CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES)
    set(PC_TEEC_CFLAGS " -I${NORV_TEEC_HINT_INCLUDE_DIR}")
  endif()
  if(NOT teec_libdir IN_LIST norv_system_libdirs)
    set(PC_TEEC_LIBS " -L${NORV_TEEC_HINT_LIBRARY_DIR}")
  endif()
  string(APPEND PC_TEEC_LIBS " -lteec")
endif()

# ---- Library, header, pkg-config file, CMake package ----------------------
# Installed, the library's link interface names NorvSecvid::teec, which the
# package's config file defines (above).
install(TARGETS norv_secvid_ca EXPORT norv_secvid_caTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
norv_relative_rpath(norv_secvid_ca "${CMAKE_INSTALL_LIBDIR}" runtime)
install(FILES ${PROJECT_SOURCE_DIR}/lib/include/norv_secvid_ca.h ${PROJECT_SOURCE_DIR}/lib/include/norv_secvid_ta_protocol.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

norv_install_pc(${PROJECT_SOURCE_DIR}/cmake/norv_secvid_ca.pc.in norv_secvid_ca development)

install(EXPORT norv_secvid_caTargets NAMESPACE NorvSecvid::
  DESTINATION ${NORV_SECVID_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/norv_secvid_caConfig.cmake.in
  ${PROJECT_BINARY_DIR}/norv_secvid_caConfig.cmake
  INSTALL_DESTINATION ${NORV_SECVID_CMAKE_DIR})
# Same major version: the soname changes with it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/norv_secvid_caConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/norv_secvid_caConfig.cmake
              ${PROJECT_BINARY_DIR}/norv_secvid_caConfigVersion.cmake
  DESTINATION ${NORV_SECVID_CMAKE_DIR} COMPONENT development)

# ---- Daemon, its systemd unit and its man page -----------------------------
# The daemon goes to sbin: it is a system service that only the init system
# starts, as root, never a command for users (FHS; Debian, Yocto and
# Buildroot put daemons there too).
install(TARGETS norv_secvid_daemon RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT runtime)
norv_relative_rpath(norv_secvid_daemon "${CMAKE_INSTALL_SBINDIR}" runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/norv_secvid_daemon.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT runtime)

if(NORV_SECVID_INSTALL_SYSTEMD_UNIT)
  # ExecStart and Documentation name the prefix actually installed into:
  # they are left as placeholders here and filled in by the install step.
  set(NORV_SECVID_DAEMON_PATH "@NORV_INSTALL_SBINDIR@/norv_secvid_daemon")
  set(NORV_SECVID_UNIT_DOCDIR "@NORV_INSTALL_DOCDIR@")
  set(norv_unit_stage ${PROJECT_BINARY_DIR}/systemd/norv_secvid_daemon.service.in)
  configure_file(${PROJECT_SOURCE_DIR}/systemd/norv_secvid_daemon.service.in ${norv_unit_stage} @ONLY)
  if(IS_ABSOLUTE "${NORV_SECVID_SYSTEMD_UNIT_DIR}")
    set(norv_unit_dest "${NORV_SECVID_SYSTEMD_UNIT_DIR}")
  else()
    set(norv_unit_dest "\${CMAKE_INSTALL_PREFIX}/${NORV_SECVID_SYSTEMD_UNIT_DIR}")
  endif()
  set(norv_unit_dirs "")
  foreach(pair "SBINDIR;${CMAKE_INSTALL_SBINDIR}" "DOCDIR;${CMAKE_INSTALL_DOCDIR}")
    list(GET pair 0 key)
    list(GET pair 1 dir)
    if(IS_ABSOLUTE "${dir}")
      string(APPEND norv_unit_dirs "set(NORV_INSTALL_${key} \"${dir}\")\n")
    else()
      string(APPEND norv_unit_dirs "set(NORV_INSTALL_${key} \"\${norv_prefix}/${dir}\")\n")
    endif()
  endforeach()
  install(CODE "${norv_prefix_code}
    ${norv_unit_dirs}
    configure_file(\"${norv_unit_stage}\" \"${PROJECT_BINARY_DIR}/systemd/install/norv_secvid_daemon.service\" @ONLY)
    file(INSTALL DESTINATION \"${norv_unit_dest}\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/systemd/install/norv_secvid_daemon.service\")
  " COMPONENT runtime)
endif()

# ---- udev rule of the protected heaps -----------------------------------------
if(NORV_SECVID_INSTALL_UDEV_RULE)
  set(norv_udev_rule ${PROJECT_SOURCE_DIR}/udev/60-norv-secvid-heaps.rules)
  if(NORV_SECVID_UDEV_RULES_DIR)
    install(FILES ${norv_udev_rule} DESTINATION ${NORV_SECVID_UDEV_RULES_DIR} COMPONENT runtime)
  else()
    # udev reads rules from its own directories only: under /usr (or /)
    # the rule goes there; elsewhere it stays below the prefix (udev also
    # reads /usr/local/lib/udev/rules.d), for the board layer to place.
    set(norv_udevdir "")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_get_variable(norv_udevdir udev udevdir)
    endif()
    if(norv_udevdir)
      norv_on_target(norv_udevdir "${norv_udevdir}")
    else()
      set(norv_udevdir /usr/lib/udev)
    endif()
    install(CODE "${norv_prefix_code}
      set(norv_rules_dir \"\${norv_prefix}/lib/udev/rules.d\")
      if(norv_distribution_prefix)
        set(norv_rules_dir \"${norv_udevdir}/rules.d\")
      endif()
      file(INSTALL DESTINATION \"\${norv_rules_dir}\" TYPE FILE FILES \"${norv_udev_rule}\")
    " COMPONENT runtime)
  endif()
endif()

# ---- Bring-up tool and its man page -------------------------------------------
install(TARGETS norv_secvid_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
norv_relative_rpath(norv_secvid_tool "${CMAKE_INSTALL_BINDIR}" tools)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/norv_secvid_tool.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tools)

# ---- Documentation for the driver's author and the board integrator -------
install(FILES ${PROJECT_SOURCE_DIR}/docs/driver-interface.md ${PROJECT_SOURCE_DIR}/docs/building-for-a-board.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

# ---- Uninstall --------------------------------------------------------------
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DNORV_MANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the files listed in install_manifest.txt"
  VERBATIM)
