/* SPDX-License-Identifier: BSD-2-Clause */
/* Moving bytes between files and memory for the decrypt and dump subcommands. */
#ifndef NORV_SECVID_TOOL_FILES_H
#define NORV_SECVID_TOOL_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "resources.h"

namespace bringup {

/*
 * Copies a file into an anonymous memory file: the library maps its input
 * shared for reading and writing, which a read-only file or a pipe would not
 * allow. Sets *length; an invalid descriptor with *error set on failure.
 */
UniqueFd copyToMemoryFile(const std::string &path, uint64_t *length, std::string *error);
/* Writes `length` bytes to `path` (created or truncated, mode 0644). */
bool writeFile(const std::string &path, const uint8_t *data, size_t length, std::string *error);

}  // namespace bringup

#endif
