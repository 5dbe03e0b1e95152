# SPDX-License-Identifier: BSD-2-Clause
# Install rules: what a board image (Yocto, Buildroot, a Debian package)
# takes from this project, split into components so that packagers can put
# them into separate packages:
#   runtime      libnorv_secvid_ca.so.1, the daemon, its systemd unit and
#                its man page
#   development  public header, libnorv_secvid_ca.so, norv_secvid_ca.pc and
#                the CMake package norv_secvid_ca (target NorvSecvid::norv_secvid_ca)
#   tools        norv_secvid_tool, the bring-up tool, and its man page
#   simulator    the simulated platform (NORV_SECVID_INSTALL_SIM, by default
#                whenever it is the TEE backend)
#   doc          the driver's interface and the board integrator's guide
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

# NORV_SECVID_INSTALL_SIM: auto installs the simulated platform whenever it
# is the backend, so that every install starts.
if(NORV_SECVID_INSTALL_SIM STREQUAL "auto")
  if(NORV_SECVID_TEE_BACKEND STREQUAL "sim")
    set(norv_install_sim ON)
  else()
    set(norv_install_sim OFF)
  endif()
elseif(NORV_SECVID_INSTALL_SIM)
  if(NOT NORV_SECVID_TEE_BACKEND STREQUAL "sim")
    message(FATAL_ERROR "NORV_SECVID_INSTALL_SIM=ON installs a simulated libteec.so.2, which would take the "
                        "place of OP-TEE's: configure with NORV_SECVID_TEE=sim")
  endif()
  set(norv_install_sim ON)
else()
  set(norv_install_sim OFF)
  if(NORV_SECVID_TEE_BACKEND STREQUAL "sim")
    # (A leading space keeps CMake from wrapping the line.)
    message(WARNING " NORV_SECVID_INSTALL_SIM=OFF: the installed programs need OP-TEE's libteec.so.2 at run time")
  endif()
endif()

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

# Installs a pkg-config file generated from `template` at install time, so
# that its prefix is the one actually installed into (cmake --install
# --prefix <dir> as well as the configured prefix; DESTDIR is added by
# file(INSTALL) and does not appear in the file, as pkg-config's sysroot
# handling expects).
function(norv_install_pc template name component)
  norv_pc_dir(PC_LIBDIR exec_prefix "${CMAKE_INSTALL_LIBDIR}")
  norv_pc_dir(PC_INCLUDEDIR prefix "${CMAKE_INSTALL_INCLUDEDIR}")
  # The prefix is left as a placeholder that the install step fills in.
  set(PC_PREFIX "@NORV_INSTALL_PREFIX@")
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/norv_pc/${name}.pc.in")
  configure_file("${template}" "${stage}" @ONLY)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(dest "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  else()
    set(dest "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  endif()
  install(CODE "
    set(NORV_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${stage}\" \"${CMAKE_CURRENT_BINARY_DIR}/norv_pc/install/${name}.pc\" @ONLY)
    file(INSTALL DESTINATION \"${dest}\" TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/norv_pc/install/${name}.pc\")
  " COMPONENT ${component})
endfunction()

# Installed programs and libraries find libnorv_secvid_ca and libteec.so.2
# through a RUNPATH relative to their own location, so that a prefix
# outside the system's library directories (an /opt prefix, a staging
# prefix, a prefix given to `cmake --install --prefix`) works and can move.
# The library needs one too: the loader searches a library's dependencies
# (libteec.so.2) with that library's RUNPATH only. Installed into /usr, /,
# or any prefix whose libdir the toolchain searches anyway, the RUNPATH is
# removed again at install time, as distributions require.
set(norv_system_libdirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES})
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
  install(CODE "${norv_prefix_code}
    if(norv_system_prefix)
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${norv_prefix}/${dir}/$<TARGET_FILE_NAME:${target}>\")
    endif()" COMPONENT ${component})
endfunction()

# ---- How clients reach the TEE client library -------------------------------
# The public header includes tee_client_api.h, and clients release what the
# library hands out with libteec, so they compile and link against the TEE
# client the library was built against. norv_secvid_ca.pc requires its
# pkg-config module when it came with one (the simulator's teec.pc, which
# is installed with it, OP-TEE's teec.pc or libteec.pc); otherwise (Debian's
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
if(norv_install_sim)
  set(PC_TEEC_REQUIRES "Requires: teec")
elseif(NORV_SECVID_TEE_BACKEND STREQUAL "sim")
  # Built against the stand-in but installed without it: the system's
  # OP-TEE client is to be used, found where the compiler searches anyway.
  set(PC_TEEC_LIBS " -lteec")
elseif(NORV_SECVID_TEEC_PKG_MODULE)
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
  set(NORV_SECVID_DAEMON_PATH "${CMAKE_INSTALL_FULL_SBINDIR}/norv_secvid_daemon")
  configure_file(${PROJECT_SOURCE_DIR}/systemd/norv_secvid_daemon.service.in
    ${PROJECT_BINARY_DIR}/systemd/norv_secvid_daemon.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/systemd/norv_secvid_daemon.service
    DESTINATION ${NORV_SECVID_SYSTEMD_UNIT_DIR} COMPONENT runtime)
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

# ---- Simulated platform, for client development without a board ------------
if(norv_install_sim)
  if(NOT TARGET norv_sim_teec)
    message(FATAL_ERROR "NORV_SECVID_INSTALL_SIM=ON but the simulated libteec (norv_sim_teec) is not built")
  endif()
  # libteec.so.2 with the soname, pkg-config module and type layout of
  # OP-TEE's client 4.2 and later: a client built here that uses only the
  # TEE Client API loads OP-TEE's libteec.so.2 on such a board. A board with
  # an older client (libteec.so.1, other struct sizes) needs a rebuild
  # against that client.
  install(TARGETS norv_sim_teec
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator)
  install(FILES ${PROJECT_SOURCE_DIR}/sim/tee/include/tee_client_api.h
                ${PROJECT_SOURCE_DIR}/sim/tee/include/tee_client_api_extensions.h
                ${PROJECT_SOURCE_DIR}/sim/tee/include/norv_sim_tee.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT simulator)
  get_target_property(NORV_SIM_TEEC_VERSION norv_sim_teec VERSION)
  norv_install_pc(${PROJECT_SOURCE_DIR}/cmake/teec-sim.pc.in teec simulator)

  # The simulated kernel: the preload library that processes using the
  # simulated heaps and driver run with, the secure world behind its TEE
  # driver (libnorv_sim_tee_world.so, which the preload loads from its own
  # directory, so that OP-TEE's real libteec runs over the installed
  # simulator too), and the platform library (sandbox, heaps, uevents,
  # driver) with its header. The installed programs find the installed
  # preload relative to their own location (bindir to libdir), so also under
  # another --prefix or DESTDIR; NORV_SIM_PRELOAD overrides.
  install(TARGETS norv_sim_preload norv_sim_tee_world LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator)
  install(TARGETS norv_sim_platform norv_sim_dmabuf norv_sim_emulator
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator)
  install(FILES ${PROJECT_SOURCE_DIR}/sim/kernel/include/norv_sim_platform.h
                ${PROJECT_SOURCE_DIR}/sim/kernel/include/norv_sim_emulator.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT simulator)
  # The sandbox runner (a client run with the simulated heaps and driver:
  # norv_sim_sandbox_run --preload ./client), the command that raises one
  # request of the simulated VPU driver at a running daemon (neither links
  # the installed libraries), and the helpers that make inputs the simulated trusted
  # application accepts (they link libteec.so.2).
  install(TARGETS norv_sim_sandbox_run norv_sim_vpu_request RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
  foreach(tool norv_sim_fwpack norv_sim_encrypt)
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
    norv_relative_rpath(${tool} "${CMAKE_INSTALL_BINDIR}" simulator)
  endforeach()
endif()

# ---- Documentation for the driver's author and the board integrator -------
install(FILES ${PROJECT_SOURCE_DIR}/docs/driver-interface.md ${PROJECT_SOURCE_DIR}/docs/building-for-a-board.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

# ---- Uninstall --------------------------------------------------------------
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DNORV_MANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the files listed in install_manifest.txt"
  VERBATIM)
