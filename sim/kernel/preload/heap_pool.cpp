// SPDX-License-Identifier: BSD-2-Clause
// Live buffers of a simulated heap, found where the kernel's references to
// them are: the descriptors and mappings of the sandbox's processes.
#include "heap_pool.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>

#include "dmabuf_identity.h"
#include "proc_scan.h"

namespace norv_sim {
namespace preload {
namespace {

struct Live {
    uint64_t dev, ino, bytes;
    bool whole;  // seen through a descriptor: `bytes` is the buffer's size
};

// Distinct buffers of one heap; one past the table counts without
// deduplication, so a heap that busy only looks fuller than it is.
struct Scan {
    char prefix[sizeof "/memfd:" NORV_SIM_DMABUF_NAME_PREFIX + 64 + 1];
    size_t prefix_len;
    Live seen[2048];
    size_t count;
    uint64_t overflow_bytes;

    // `whole`: the buffer's size from a descriptor; else the bytes of one
    // mapping, which add up until a descriptor shows the whole.
    void add(uint64_t dev, uint64_t ino, uint64_t bytes, bool whole) {
        for (size_t i = 0; i < count; ++i) {
            Live &l = seen[i];
            if (l.dev != dev || l.ino != ino) continue;
            if (whole) l.bytes = bytes;
            else if (!l.whole) l.bytes += bytes;
            l.whole = l.whole || whole;
            return;
        }
        if (count < sizeof seen / sizeof seen[0]) seen[count++] = Live{dev, ino, bytes, whole};
        else overflow_bytes += bytes;
    }
    uint64_t total() const {
        uint64_t t = overflow_bytes;
        for (size_t i = 0; i < count; ++i) t += seen[i].bytes;
        return t;
    }
};

void on_fd(void *ctx, const ProcFd &fd) {
    Scan *s = static_cast<Scan *>(ctx);
    if (std::strncmp(fd.link, s->prefix, s->prefix_len) == 0)
        s->add(fd.st.st_dev, fd.st.st_ino, static_cast<uint64_t>(fd.st.st_size), true);
}

void on_mapping(void *ctx, const ProcMapping &m) {
    Scan *s = static_cast<Scan *>(ctx);
    if (std::strncmp(m.path, s->prefix, s->prefix_len) == 0)
        s->add(makedev(m.dev_major, m.dev_minor), m.ino, m.end - m.start, false);
}

void on_process(void *ctx, const char *pid) {
    for_each_fd(pid, on_fd, ctx);
    for_each_mapping(pid, on_mapping, ctx);
}

}  // namespace

uint64_t heap_pool_in_use(const char *name) {
    Scan scan;
    scan.count = 0;
    scan.overflow_bytes = 0;
    const int n = std::snprintf(scan.prefix, sizeof scan.prefix, "/memfd:" NORV_SIM_DMABUF_NAME_PREFIX "%s:", name);
    scan.prefix_len = n > 0 ? static_cast<size_t>(n) : 0;
    for_each_sandbox_process(on_process, &scan);
    return scan.total();
}

}  // namespace preload
}  // namespace norv_sim
