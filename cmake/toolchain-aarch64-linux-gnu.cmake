# SPDX-License-Identifier: BSD-2-Clause
# Cross compiling for AArch64 Linux with Debian's cross toolchain:
#   apt-get install g++-aarch64-linux-gnu qemu-user-static
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install libssl-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
#   apt-get install optee-client-dev:arm64     # OP-TEE's client, for the board product
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# OP-TEE's client is found in the multiarch directories like the other arm64
# packages (Debian's installs no pkg-config file: cmake/TeeBackend.cmake then
# takes tee_client_api.h and libteec.so themselves). Without it a cross
# build stops.
#
# The cross C library lives in /usr/aarch64-linux-gnu; arm64 packages
# (OpenSSL, GoogleTest) in the multiarch directories /usr/lib/aarch64-linux-gnu
# and /usr/include/aarch64-linux-gnu, which the Debian cross compiler
# searches by itself. Programs built for the target run through qemu-user
# (tests, gtest_discover_tests; by hand as docs/building-for-a-board.md,
# section 3, shows).
#
# For a board's own sysroot (a Buildroot staging directory, an unpacked
# Yocto SDK sysroot with OP-TEE's client), pass -DNORV_SECVID_SYSROOT=<dir>:
# headers, libraries and pkg-config files (teec.pc, or OP-TEE's
# tee_client_api.h and libteec.so) then come from there only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(NORV_SECVID_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${NORV_SECVID_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${NORV_SECVID_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NORV_SECVID_CROSS_TRIPLE})
# Debian's multiarch library directory for an install into /usr, as
# GNUInstallDirs chooses it in a native build but never in a cross build:
# the library, its .pc file and its CMake package go to
# /usr/lib/aarch64-linux-gnu. A libdir given on the command line is kept; a
# board's own sysroot (NORV_SECVID_SYSROOT) keeps GNUInstallDirs' choice.
if(NOT NORV_SECVID_SYSROOT AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
   AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(CMAKE_INSTALL_LIBDIR lib/${NORV_SECVID_CROSS_TRIPLE})
endif()

# Running target programs under qemu-user:
#   NORV_SECVID_CROSS_RUNNER     a build-machine program put in front of qemu,
#                                e.g. the simulator's norv_sim_sandbox_run from
#                                a native build (test programs under qemu cannot
#                                enter the sandbox themselves)
#   NORV_SECVID_QEMU_PAGE_SIZE   page size that qemu shows the programs (qemu -p),
#                                e.g. 65536 to run the tests as on a 64K-page kernel
# The toolchain file is read again for every try_compile; keep the settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     NORV_SECVID_SYSROOT NORV_SECVID_CROSS_RUNNER NORV_SECVID_QEMU_PAGE_SIZE)
set(_norv_qemu qemu-aarch64-static)
if(NORV_SECVID_QEMU_PAGE_SIZE)
  list(APPEND _norv_qemu -p ${NORV_SECVID_QEMU_PAGE_SIZE})
endif()
if(NORV_SECVID_CROSS_RUNNER)
  list(PREPEND _norv_qemu "${NORV_SECVID_CROSS_RUNNER}")
endif()

if(NORV_SECVID_SYSROOT)
  set(CMAKE_SYSROOT "${NORV_SECVID_SYSROOT}")
  set(CMAKE_FIND_ROOT_PATH "${NORV_SECVID_SYSROOT}")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(_norv_pc_root "${NORV_SECVID_SYSROOT}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${NORV_SECVID_SYSROOT}")
  set(_norv_emulator ${_norv_qemu} -L "${NORV_SECVID_SYSROOT}")
else()
  # Both the cross C library's tree and the host's multiarch directories:
  # the latter hold the arm64 packages, and their arm64 libraries are told
  # apart from the host's by CMAKE_LIBRARY_ARCHITECTURE.
  set(CMAKE_FIND_ROOT_PATH /usr/${NORV_SECVID_CROSS_TRIPLE})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
  set(_norv_pc_root "")
  # The cross C library comes first on the guest's library path: with arm64
  # packages installed, /lib/aarch64-linux-gnu holds a second, newer glibc,
  # which the loader would otherwise pick up beside the cross tree's ld.so
  # (an ld.so and libc.so.6 of different builds hang in the first
  # pthread_create or fork).
  set(_norv_emulator ${_norv_qemu} -L /usr/${NORV_SECVID_CROSS_TRIPLE} -E LD_LIBRARY_PATH=/lib)
endif()

# A command line's own emulator is kept.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_norv_emulator}")
endif()

# pkg-config must see the target's .pc files only, never the host's (a
# host teec.pc would otherwise select a libteec of the wrong architecture).
# An environment that already chose (an SDK's setup script) is kept.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR}
      "${_norv_pc_root}/usr/lib/${NORV_SECVID_CROSS_TRIPLE}/pkgconfig:${_norv_pc_root}/usr/lib/pkgconfig:${_norv_pc_root}/usr/share/pkgconfig")
endif()
