// SPDX-License-Identifier: BSD-2-Clause
// dma_buf_ioctl() on simulated dma-bufs: DMA_BUF_IOCTL_SYNC, which brackets
// the CPU's access to a mapped buffer, and DMA_BUF_SET_NAME. The simulated
// heaps have no caches to flush, and the kernel's heaps that protect their
// memory have no CPU access to prepare: every valid SYNC succeeds, on every
// heap. The name is checked and dropped (it only shows in the kernel's
// fdinfo). The sync-file requests are not simulated (ENOTTY, as a kernel
// without CONFIG_SYNC_FILE answers); so is every other request.
#include "dmabuf_ioctl.h"

#include <cerrno>

#include "dma_buf_uapi.h"
#include "dmabuf_identity.h"
#include "real_libc.h"

namespace norv_sim {
namespace preload {
namespace {

int fail(int err) {
    errno = err;
    return -1;
}

int sync(void *arg) {
    norv::DmaBufSync sync;
    if (!copy_from_caller(&sync, arg, sizeof sync)) return fail(EFAULT);
    if ((sync.flags & ~norv::kDmaBufSyncValidFlags) != 0) return fail(EINVAL);
    // A direction is read, write or both; neither is EINVAL.
    if ((sync.flags & norv::kDmaBufSyncRw) == 0) return fail(EINVAL);
    return 0;  // dma_buf_begin_cpu_access() or dma_buf_end_cpu_access()
}

// dma_buf_set_name(): strndup_user(name, DMA_BUF_NAME_LEN) takes a name of
// at most 31 bytes and its NUL; longer is EINVAL, unreadable EFAULT.
int set_name(const void *arg) {
    const auto *name = static_cast<const char *>(arg);
    for (unsigned i = 0; i < norv::kDmaBufNameLen; ++i) {
        char c;
        if (!copy_from_caller(&c, name + i, 1)) return fail(EFAULT);
        if (c == '\0') return 0;
    }
    return fail(EINVAL);
}

}  // namespace

bool dmabuf_ioctl(int fd, unsigned int cmd, void *arg, int *rc) {
    {
        ErrnoGuard keep;
        if (norv_sim_dmabuf_identify(fd, nullptr) != 0) return false;
    }
    if (cmd == norv::kDmaBufIoctlSync) *rc = sync(arg);
    else if (cmd == norv::kDmaBufSetNameA || cmd == norv::kDmaBufSetNameB) *rc = set_name(arg);
    else *rc = fail(ENOTTY);
    return true;
}

}  // namespace preload
}  // namespace norv_sim
