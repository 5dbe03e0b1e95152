// SPDX-License-Identifier: BSD-2-Clause
// Creation of simulated DMA-BUF heap devices (format in heap_file.h).
#include <cerrno>
#include <cstring>
#include <string>

#include "fs_util.h"
#include "heap_file.h"
#include "norv_sim_platform.h"

namespace {

// The heap is named after the last path component: "/dev/dma_heap/vpu_private" gives
// "vpu_private". A path ending in '/' gives an empty name, which heap_format refuses, so the call
// fails with EINVAL.
int create(const char *path, uint64_t capacity, bool is_protected, bool is_contiguous, bool is_tee,
           uint64_t pool = 0) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    norv_sim::HeapSpec config{};
    // Must come before the strcpy, which has no bound of its own.
    if (std::strlen(name) >= sizeof config.name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(config.name, name);
    config.capacity = capacity;
    config.is_protected = is_protected;
    config.is_contiguous = is_contiguous;
    config.is_tee = is_tee;
    config.pool = pool;
    char text[norv_sim::kHeapFileMax];
    size_t len = norv_sim::heap_format(config, text, sizeof text);
    if (len == 0) {
        errno = EINVAL;
        return -1;
    }
    // len leaves out the terminator, so the file holds only the text.
    return norv_sim::write_file(path, text, len, 0644) ? 0 : -1;
}

}  // namespace

extern "C" int norv_sim_heap_create(const char *path, uint64_t capacity, int is_protected) {
    return create(path, capacity, is_protected != 0, true, true);
}

extern "C" int norv_sim_heap_create_paged(const char *path, uint64_t capacity) {
    // Scattered pages rule out both other flags: heap_format returns 0 for a paged heap that is
    // protected or the TEE's.
    return create(path, capacity, false, false, false);
}

extern "C" int norv_sim_heap_create_cma(const char *path, uint64_t capacity) {
    return create(path, capacity, false, true, false);
}

extern "C" int norv_sim_heap_create_pooled(const char *path, uint64_t capacity, int is_protected, uint64_t pool) {
    // A pool of 0 writes no "pool=" line, giving the same file as norv_sim_heap_create.
    return create(path, capacity, is_protected != 0, true, true, pool);
}
