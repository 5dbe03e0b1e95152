# SPDX-License-Identifier: BSD-2-Clause
# Fails when an object of the build resolved tee_client_api.h (or its
# extensions header) anywhere but in the include directory of the OP-TEE
# client that the build links: a build machine may hold another client's
# header elsewhere (/usr/include has Debian's arm64 one, of another version
# and struct layout, once optee-client-dev:arm64 is installed beside the
# cross toolchain), and an object compiled against it would not match the
# libteec it runs with.
#   cmake -DBUILD_DIR=... -DINCLUDE_DIR=... -P teec_header_origin.cmake
# The compiler's dependency files say which header each object took: *.o.d
# beside the objects (Makefile generators), or `ninja -t deps` (Ninja, which
# folds them into its log).
cmake_minimum_required(VERSION 3.20)
foreach(var BUILD_DIR INCLUDE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "teec_header_origin: ${var} is not set")
  endif()
endforeach()
file(REAL_PATH "${INCLUDE_DIR}" include_dir)

# Object → dependency text.
set(records "")
file(GLOB_RECURSE depfiles LIST_DIRECTORIES false "${BUILD_DIR}/*.o.d")
if(depfiles)
  foreach(depfile IN LISTS depfiles)
    file(READ "${depfile}" text)
    list(APPEND records "${depfile}\n${text}")
  endforeach()
elseif(EXISTS "${BUILD_DIR}/build.ninja")
  find_program(ninja NAMES ninja ninja-build REQUIRED)
  execute_process(COMMAND ${ninja} -C "${BUILD_DIR}" -t deps OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "teec_header_origin: ninja -t deps failed")
  endif()
  string(REGEX REPLACE "\n\n+" ";" entries "${deps}")
  foreach(entry IN LISTS entries)
    list(APPEND records "${BUILD_DIR}/${entry}")
  endforeach()
endif()

set(seen 0)
set(foreign "")
foreach(record IN LISTS records)
  string(REGEX MATCH "^[^\n:]*" object "${record}")
  file(RELATIVE_PATH rel "${BUILD_DIR}" "${object}")
  string(REGEX MATCHALL "[^ \t\n\\\\:]*tee_client_api(_extensions)?\\.h" headers "${record}")
  foreach(header IN LISTS headers)
    math(EXPR seen "${seen} + 1")
    get_filename_component(header "${header}" ABSOLUTE BASE_DIR "${BUILD_DIR}")
    file(REAL_PATH "${header}" header)
    get_filename_component(dir "${header}" DIRECTORY)
    if(NOT dir STREQUAL include_dir)
      list(APPEND foreign "${rel}: ${header}")
    endif()
  endforeach()
endforeach()

if(seen EQUAL 0)
  message(FATAL_ERROR "teec_header_origin: no object of ${BUILD_DIR} includes tee_client_api.h; "
                      "the dependency files are missing, so nothing was checked")
endif()
if(foreign)
  list(REMOVE_DUPLICATES foreign)
  list(JOIN foreign "\n  " lines)
  message(FATAL_ERROR "tee_client_api.h taken from elsewhere than ${include_dir}, the header of the libteec "
                      "linked (that client's include directory is missing from these targets):\n  ${lines}")
endif()
message(STATUS "teec_header_origin: ${seen} inclusions, all from ${include_dir}")
