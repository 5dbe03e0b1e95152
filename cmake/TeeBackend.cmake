# SPDX-License-Identifier: BSD-2-Clause
# Chooses the TEE client library that the library and daemon link:
#   optee  OP-TEE's libteec, found as optee_client and Debian install it:
#          pkg-config module "teec" (optee_client 4.2 and later), else
#          "libteec" (4.0, 4.1), else the header tee_client_api.h and the
#          library libteec (Debian's optee-client-dev installs no .pc file)
#          in the sysroot or the target's multiarch directory
#   sim    the simulated TEE of sim/tee
#   auto   optee when OP-TEE's client is found; otherwise sim in a native
#          build, and a stop in a cross build (a board product is never
#          built against the simulator without asking for it)
# A libteec that turns out to be the simulator's (an installed stand-in on
# PKG_CONFIG_PATH) is never taken for OP-TEE's.
# Sets NORV_SECVID_TEE_BACKEND and, for optee, NORV_SECVID_TEEC_PKG_MODULE
# (the pkg-config module the client came from; empty when found without
# one), and defines target norv::teec.

if(NOT NORV_SECVID_TEE MATCHES "^(auto|optee|sim)$")
  message(FATAL_ERROR "NORV_SECVID_TEE must be auto, optee or sim (got '${NORV_SECVID_TEE}')")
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

set(NORV_SECVID_TEE_BACKEND sim)
set(NORV_SECVID_TEEC_PKG_MODULE "")
set(_norv_teec_how "")
if(NOT NORV_SECVID_TEE STREQUAL "sim")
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
    find_path(NORV_TEEC_INCLUDE_DIR tee_client_api.h)
    find_library(NORV_TEEC_LIBRARY NAMES teec)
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
      set(_norv_teec_refusal "the libteec found (${_norv_teec_lib}, ${_norv_teec_how}) is this project's simulated TEE, not OP-TEE's client")
    endif()
  else()
    set(_norv_teec_refusal "OP-TEE's client (pkg-config teec or libteec, or tee_client_api.h with libteec) was not found")
  endif()

  if(NOT _norv_teec_refusal)
    set(NORV_SECVID_TEE_BACKEND optee)
  elseif(NORV_SECVID_TEE STREQUAL "optee")
    message(FATAL_ERROR "NORV_SECVID_TEE=optee: ${_norv_teec_refusal}. Install OP-TEE's client (Debian/Ubuntu: "
                        "optee-client-dev for the target architecture), or point CMAKE_PREFIX_PATH, "
                        "PKG_CONFIG_PATH or the toolchain's sysroot at it.")
  elseif(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "Cross build: ${_norv_teec_refusal}, and a board build does not fall back to the "
                        "simulator. Install OP-TEE's client for the target (Debian: optee-client-dev:arm64), or "
                        "pass -DNORV_SECVID_TEE=sim to build against the simulated TEE on purpose.")
  else()
    message(STATUS "TEE client: ${_norv_teec_refusal}")
  endif()
endif()

if(NORV_SECVID_TEE_BACKEND STREQUAL "optee")
  norv_teec_soname("${_norv_teec_lib}" _norv_teec_soname)
  add_library(norv::teec ALIAS ${_norv_teec_target})
  message(STATUS "TEE client: OP-TEE libteec ${_norv_teec_lib} (soname ${_norv_teec_soname}; ${_norv_teec_how})")
else()
  # norv::teec is defined by sim/tee once the simulator is added.
  message(STATUS "TEE client: simulated TEE (sim/tee, libteec.so.2)")
endif()
