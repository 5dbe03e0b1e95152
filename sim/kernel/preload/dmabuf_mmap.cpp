// SPDX-License-Identifier: BSD-2-Clause
// mmap of simulated dma-bufs, with the checks the dma-buf core makes before
// the exporter maps anything. A memfd would map past its end and raise
// SIGBUS on touch; a dma-buf refuses such a mapping at once.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "dmabuf_identity.h"
#include "real_libc.h"
#include "tee_driver.h"

namespace norv_sim {
namespace preload {
namespace {

// 0 when the mapping may go ahead, else the errno of dma_buf_mmap_internal().
int check_dmabuf_mapping(int fd, size_t length, int flags, off_t offset) {
    if (fd < 0 || (flags & MAP_ANONYMOUS) != 0) return 0;
    norv_sim_dmabuf_info info;
    {
        ErrnoGuard keep;
        if (norv_sim_dmabuf_identify(fd, &info) != 0) return 0;
    }
    if (info.is_protected) return EINVAL;  // a protected heap has no CPU mapping
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    if (offset < 0 || static_cast<uint64_t>(offset) % page != 0 || length == 0) return EINVAL;
    if (length > UINT64_MAX - page) return ENOMEM;  // what the kernel says before any driver
    const uint64_t pages = (static_cast<uint64_t>(length) + page - 1) / page;
    const uint64_t first = static_cast<uint64_t>(offset) / page;
    if (first > info.size / page || pages > info.size / page - first) return EINVAL;
    return 0;
}

void *map(Sym sym, void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    int err = check_dmabuf_mapping(fd, length, flags, offset);
    if (err == 0) err = tee_mmap_check(fd, length, offset);
    if (err != 0) {
        errno = err;
        return MAP_FAILED;
    }
    MmapFn next = real<MmapFn>(sym);
    void *p = next != nullptr ? next(addr, length, prot, flags, fd, offset)
                              : reinterpret_cast<void *>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
    if (p != MAP_FAILED) tee_mapped(fd, p, length);
    return p;
}

}  // namespace
}  // namespace preload
}  // namespace norv_sim

using norv_sim::preload::Sym;

extern "C" __attribute__((visibility("default"))) void *mmap(void *addr, size_t length, int prot, int flags, int fd,
                                                             off_t offset) noexcept {
    return norv_sim::preload::map(Sym::mmap, addr, length, prot, flags, fd, offset);
}

extern "C" __attribute__((visibility("default"))) void *mmap64(void *addr, size_t length, int prot, int flags, int fd,
                                                               off64_t offset) noexcept {
    return norv_sim::preload::map(Sym::mmap64, addr, length, prot, flags, fd, offset);
}
