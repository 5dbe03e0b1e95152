// SPDX-License-Identifier: BSD-2-Clause
// fstatfs of simulated dma-bufs answers as Linux does for a dma-buf: the
// file system of the dma-buf core (DMA_BUF_MAGIC, page-sized blocks, no
// blocks or inodes counted), not the memfd's tmpfs. Other descriptors pass
// through unchanged.
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dma_heap_uapi.h"
#include "dmabuf_identity.h"
#include "real_libc.h"

namespace norv_sim {
namespace preload {
namespace {

using norv::kDmaBufMagic;

template <typename Statfs>
int dmabuf_statfs(Sym sym, int fd, Statfs *buf) {
    using Fn = int (*)(int, Statfs *);
    Fn next = real<Fn>(sym);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int rc = next(fd, buf);
    if (rc != 0) return rc;
    {
        ErrnoGuard keep;
        if (norv_sim_dmabuf_identify(fd, nullptr) != 0) return rc;
    }
    // What the kernel's simple_statfs leaves for a pseudo file system; the
    // mount flags stay as the kernel reported them.
    const auto flags = buf->f_flags;
    std::memset(buf, 0, sizeof *buf);
    buf->f_type = kDmaBufMagic;
    buf->f_bsize = sysconf(_SC_PAGESIZE);
    buf->f_namelen = 255;
    buf->f_flags = flags;
    return rc;
}

}  // namespace
}  // namespace preload
}  // namespace norv_sim

using norv_sim::preload::Sym;

extern "C" __attribute__((visibility("default"))) int fstatfs(int fd, struct statfs *buf) noexcept {
    return norv_sim::preload::dmabuf_statfs(Sym::fstatfs, fd, buf);
}

extern "C" __attribute__((visibility("default"))) int fstatfs64(int fd, struct statfs64 *buf) noexcept {
    return norv_sim::preload::dmabuf_statfs(Sym::fstatfs64, fd, buf);
}
