# SPDX-License-Identifier: BSD-2-Clause
# Fails when an object of the build resolved tee_client_api.h (or its
# extensions header) anywhere but in the source tree, i.e. from the build
# machine (/usr/include holds OP-TEE's arm64 header once Debian's
# optee-client-dev:arm64 is installed beside the cross toolchain).
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCAN="dir;dir" -P teec_header_origin.cmake
# SCAN lists the folders of BUILD_DIR whose objects must use the stand-in's
# header ("." for all of them). The compiler's dependency files say which
# header each object took: *.o.d beside the objects (Makefile generators),
# or `ninja -t deps` (Ninja, which folds them into its log).
cmake_minimum_required(VERSION 3.20)
foreach(var BUILD_DIR SOURCE_DIR SCAN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "teec_header_origin: ${var} is not set")
  endif()
endforeach()
file(REAL_PATH "${SOURCE_DIR}" source_dir)

# Object → dependency text, for the objects under the folders of SCAN.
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
  set(in_scan FALSE)
  foreach(dir IN LISTS SCAN)
    if(dir STREQUAL "." OR rel MATCHES "^${dir}/")
      set(in_scan TRUE)
    endif()
  endforeach()
  if(NOT in_scan)
    continue()
  endif()
  string(REGEX MATCHALL "[^ \t\n\\\\:]*tee_client_api(_extensions)?\\.h" headers "${record}")
  foreach(header IN LISTS headers)
    math(EXPR seen "${seen} + 1")
    get_filename_component(header "${header}" ABSOLUTE BASE_DIR "${BUILD_DIR}")
    file(REAL_PATH "${header}" header)
    string(FIND "${header}" "${source_dir}/" at)
    if(NOT at EQUAL 0)
      list(APPEND foreign "${rel}: ${header}")
    endif()
  endforeach()
endforeach()

if(seen EQUAL 0)
  message(FATAL_ERROR "teec_header_origin: no object under '${SCAN}' of ${BUILD_DIR} includes tee_client_api.h; "
                      "the dependency files are missing, so nothing was checked")
endif()
if(foreign)
  list(REMOVE_DUPLICATES foreign)
  list(JOIN foreign "\n  " lines)
  message(FATAL_ERROR "tee_client_api.h taken from outside the source tree (the stand-in's include "
                      "directory is missing from these targets):\n  ${lines}")
endif()
message(STATUS "teec_header_origin: ${seen} inclusions, all from ${source_dir}")
