# Chooses the TEE client library that the library and daemon link:
#   optee  OP-TEE's libteec through pkg-config module "teec"
#   sim    the simulated TEE of sim/tee
#   auto   optee when pkg-config finds "teec", sim otherwise
# Sets NORV_SECVID_TEE_BACKEND and defines target norv::teec.

if(NOT NORV_SECVID_TEE MATCHES "^(auto|optee|sim)$")
  message(FATAL_ERROR "NORV_SECVID_TEE must be auto, optee or sim (got '${NORV_SECVID_TEE}')")
endif()

set(NORV_SECVID_TEE_BACKEND sim)
if(NOT NORV_SECVID_TEE STREQUAL "sim")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(TEEC QUIET IMPORTED_TARGET teec)
  endif()
  if(TEEC_FOUND)
    set(NORV_SECVID_TEE_BACKEND optee)
  elseif(NORV_SECVID_TEE STREQUAL "optee")
    message(FATAL_ERROR "NORV_SECVID_TEE=optee but pkg-config cannot find module 'teec' (OP-TEE client)")
  endif()
endif()

if(NORV_SECVID_TEE_BACKEND STREQUAL "optee")
  add_library(norv::teec ALIAS PkgConfig::TEEC)
  message(STATUS "TEE client: OP-TEE libteec ${TEEC_VERSION} (pkg-config teec)")
else()
  # norv::teec is defined by sim/tee once the simulator is added.
  message(STATUS "TEE client: simulated TEE (sim/tee)")
endif()
