/* SPDX-License-Identifier: BSD-2-Clause */
// Small file-system helpers of the platform library.
#ifndef NORV_SIM_FS_UTIL_H
#define NORV_SIM_FS_UTIL_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace norv_sim {

// mkdir -p; true when the directory exists afterwards.
bool make_dirs(const std::string &path, mode_t mode = 0755);
// Removes everything inside `dir` (not `dir` itself), without following
// symbolic links.
bool remove_contents(const std::string &dir);
// Removes `path` and, for a directory, everything inside it.
bool remove_tree(const std::string &path);
// Creates or replaces a file with exactly these bytes.
bool write_file(const std::string &path, const void *data, size_t len, mode_t mode = 0644);
// Parent folder of a path ("/a/b" -> "/a", "b" -> ".").
std::string parent_of(const std::string &path);

}  // namespace norv_sim

#endif
