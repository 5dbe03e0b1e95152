# SPDX-License-Identifier: BSD-2-Clause
# Finds OP-TEE's client library (libteec), which the library, the daemon
# and the tool link in every build, as optee_client and Debian install it:
# pkg-config module "teec" (optee_client 4.2 and later), else "libteec"
# (4.0, 4.1), else the header tee_client_api.h and the library libteec
# (Debian's optee-client-dev installs no .pc file) in the sysroot, the
# target's multiarch directory or CMAKE_PREFIX_PATH. A native build also
# looks, last, in the prefix where tools/setup/install-deps.sh builds libteec
# from Debian's source package on machines whose architecture Debian
# builds no OP-TEE client for. Without a client, configure stops and says
# how to get one.
# A libteec that turns out to be this project's old simulated stand-in (an
# earlier install on PKG_CONFIG_PATH or in /usr/local) is never taken.
# Sets NORV_SECVID_TEEC_PKG_MODULE (the pkg-config module the client came
# from; empty when found without one), NORV_SECVID_TEEC_LIBRARY_FILE (the
# libteec linked) and NORV_SECVID_TEEC_INCLUDE_DIR (its header's folder),
# and defines target norv::teec.

# NORV_SECVID_TEE once chose between OP-TEE's client and a stand-in of it;
# every build now takes OP-TEE's client.
if(DEFINED NORV_SECVID_TEE AND NOT NORV_SECVID_TEE MATCHES "^(auto|optee)$")
  message(WARNING " NORV_SECVID_TEE=${NORV_SECVID_TEE} is ignored: every build uses OP-TEE's client library")
endif()

# The soname recorded in a shared library, or "unknown".
function(norv_teec_soname library out)
  set(soname unknown)
  find_program(NORV_READELF NAMES ${CMAKE_READELF} readelf)
  if(NORV_READELF)
    execute_process(COMMAND ${NORV_READELF} -d "${library}" OUTPUT_VARIABLE dyn ERROR_QUIET)
    if(dyn MATCHES "Library soname: \\[([^]]+)\\]")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${soname}" PARENT_SCOPE)
endfunction()

# TRUE when `library` exports the simulated TEE's test controls.
function(norv_teec_is_simulator library out)
  include(CheckCSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES "${library}")
  set(CMAKE_REQUIRED_QUIET ON)
  string(MAKE_C_IDENTIFIER "NORV_TEEC_IS_SIM_${library}" probe)
  check_c_source_compiles("void norv_sim_tee_trace_clear(void);
int main(void) { norv_sim_tee_trace_clear(); return 0; }" ${probe})
  set(${out} ${${probe}} PARENT_SCOPE)
endfunction()

# Where tools/setup/install-deps.sh builds libteec (its NORV_OPTEE_CLIENT_CACHE,
# the user's cache, root's), looked at after every other place.
set(_norv_teec_cache_prefixes "")
if(NOT CMAKE_CROSSCOMPILING)
  if(DEFINED ENV{NORV_OPTEE_CLIENT_CACHE})
    list(APPEND _norv_teec_cache_prefixes "$ENV{NORV_OPTEE_CLIENT_CACHE}/prefix")
  endif()
  if(DEFINED ENV{XDG_CACHE_HOME})
    list(APPEND _norv_teec_cache_prefixes "$ENV{XDG_CACHE_HOME}/norv-optee-client/prefix")
  elseif(DEFINED ENV{HOME})
    list(APPEND _norv_teec_cache_prefixes "$ENV{HOME}/.cache/norv-optee-client/prefix")
  endif()
  list(APPEND _norv_teec_cache_prefixes /var/cache/norv-optee-client/prefix)
endif()

set(NORV_SECVID_TEEC_PKG_MODULE "")
set(_norv_teec_how "")
# 1. pkg-config, "teec" before the older "libteec".
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  foreach(module teec libteec)
    pkg_check_modules(TEEC QUIET IMPORTED_TARGET GLOBAL ${module})
    if(TEEC_FOUND)
      set(_norv_teec_lib "")
      foreach(lib IN LISTS TEEC_LINK_LIBRARIES)
        if(lib MATCHES "teec")
          set(_norv_teec_lib "${lib}")
        endif()
      endforeach()
      set(_norv_teec_how "pkg-config ${module} ${TEEC_VERSION}")
      set(NORV_SECVID_TEEC_PKG_MODULE ${module})
      set(_norv_teec_target PkgConfig::TEEC)
      break()
    endif()
  endforeach()
endif()
# 2. The header and the library themselves. Both must be there: a build
# machine with Debian's optee-client-dev:arm64 has an arm64
# tee_client_api.h in /usr/include, but no libteec of its own
# architecture, so a native build does not take it.
if(NOT _norv_teec_how)
  set(_norv_teec_inc_paths "")
  set(_norv_teec_lib_paths "")
  foreach(prefix IN LISTS _norv_teec_cache_prefixes)
    list(APPEND _norv_teec_inc_paths "${prefix}/include")
    list(APPEND _norv_teec_lib_paths "${prefix}/lib")
  endforeach()
  # The library first, then the header of the same installation beside it
  # (a native build machine may hold another architecture's, and another
  # version's, tee_client_api.h in /usr/include).
  find_library(NORV_TEEC_LIBRARY NAMES teec PATHS ${_norv_teec_lib_paths})
  set(_norv_teec_own_include "")
  if(NORV_TEEC_LIBRARY)
    get_filename_component(_norv_teec_own_include "${NORV_TEEC_LIBRARY}" DIRECTORY)
    get_filename_component(_norv_teec_own_include "${_norv_teec_own_include}/../include" ABSOLUTE)
  endif()
  find_path(NORV_TEEC_INCLUDE_DIR tee_client_api.h HINTS ${_norv_teec_own_include} PATHS ${_norv_teec_inc_paths})
  if(NORV_TEEC_INCLUDE_DIR AND NORV_TEEC_LIBRARY)
    set(_norv_teec_lib "${NORV_TEEC_LIBRARY}")
    set(_norv_teec_how "header ${NORV_TEEC_INCLUDE_DIR}/tee_client_api.h, no pkg-config file")
    add_library(norv_teec_found UNKNOWN IMPORTED GLOBAL)
    set(_norv_teec_target norv_teec_found)
    set_target_properties(norv_teec_found PROPERTIES
      IMPORTED_LOCATION "${NORV_TEEC_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${NORV_TEEC_INCLUDE_DIR}")
  endif()
endif()

if(_norv_teec_how)
  norv_teec_is_simulator("${_norv_teec_lib}" _norv_teec_is_sim)
  if(_norv_teec_is_sim)
    message(FATAL_ERROR "The libteec found (${_norv_teec_lib}, ${_norv_teec_how}) is this project's former simulated "
                        "stand-in, not OP-TEE's client: remove it (cmake --build <its build> --target uninstall), "
                        "then configure again.")
  endif()
elseif(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "OP-TEE's client (pkg-config teec or libteec, or tee_client_api.h with libteec) was not "
                      "found for the target. Install it (Debian: optee-client-dev:arm64), or point the "
                      "toolchain's sysroot, CMAKE_PREFIX_PATH or PKG_CONFIG_PATH at it.")
else()
  message(FATAL_ERROR "OP-TEE's client (pkg-config teec or libteec, or tee_client_api.h with libteec) was not "
                      "found. Run tools/setup/install-deps.sh, which installs Debian's optee-client-dev on arm64 and "
                      "elsewhere builds libteec from Debian's optee-client source package into its cache "
                      "(looked at here); or point CMAKE_PREFIX_PATH or PKG_CONFIG_PATH at an OP-TEE client.")
endif()

set(NORV_SECVID_TEEC_LIBRARY_FILE "${_norv_teec_lib}")
# Where its tee_client_api.h is (empty when pkg-config left it to the
# compiler's own search).
if(NORV_SECVID_TEEC_PKG_MODULE)
  set(NORV_SECVID_TEEC_INCLUDE_DIR "")
  if(TEEC_INCLUDE_DIRS)
    list(GET TEEC_INCLUDE_DIRS 0 NORV_SECVID_TEEC_INCLUDE_DIR)
  endif()
else()
  set(NORV_SECVID_TEEC_INCLUDE_DIR "${NORV_TEEC_INCLUDE_DIR}")
endif()
norv_teec_soname("${_norv_teec_lib}" _norv_teec_soname)
add_library(norv::teec ALIAS ${_norv_teec_target})
message(STATUS "TEE client: OP-TEE libteec ${_norv_teec_lib} (soname ${_norv_teec_soname}; ${_norv_teec_how})")
