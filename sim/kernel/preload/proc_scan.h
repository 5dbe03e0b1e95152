/* SPDX-License-Identifier: BSD-2-Clause */
// Walks what the kernel's own bookkeeping of a buffer's references would
// see: the descriptors and mappings of processes, read from /proc with raw
// system calls (the preload never sees itself, nor does a sanitizer).
#ifndef NORV_SIM_PRELOAD_PROC_SCAN_H
#define NORV_SIM_PRELOAD_PROC_SCAN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

namespace norv_sim {
namespace preload {

// A descriptor of a process: its number's entry in `fd_dir` (an open
// /proc/<pid>/fd) and the file behind it (followed through the link).
struct ProcFd {
    int fd_dir;
    const char *name;
    const char *link;  // readlink text, NUL-terminated
    struct stat st;
};
using ProcFdFn = void (*)(void *ctx, const ProcFd &fd);

// One line of /proc/<pid>/maps: the range, the file's device and inode, and
// the path (empty for an anonymous mapping).
struct ProcMapping {
    uint64_t start, end;
    unsigned dev_major, dev_minor;
    uint64_t ino;
    const char *path;
};
using ProcMappingFn = void (*)(void *ctx, const ProcMapping &m);

// `proc` is "self" or a process id. False when /proc cannot be read.
bool for_each_fd(const char *proc, ProcFdFn fn, void *ctx);
bool for_each_mapping(const char *proc, ProcMappingFn fn, void *ctx);
// Process ids (as text) of every process in this process's user namespace,
// the sandbox's; false when /proc cannot be read.
using ProcFn = void (*)(void *ctx, const char *pid);
bool for_each_sandbox_process(ProcFn fn, void *ctx);

}  // namespace preload
}  // namespace norv_sim

#endif
