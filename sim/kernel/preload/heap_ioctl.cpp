// SPDX-License-Identifier: BSD-2-Clause
// DMA_HEAP_IOCTL_ALLOC on simulated heap files, answered as the kernel's
// dma-heap driver does; the TEE driver's and the dma-bufs' ioctls go to
// them; every other ioctl passes through.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dma_heap_uapi.h"
#include "dmabuf_ioctl.h"
#include "dmabuf_identity.h"
#include "heap_file.h"
#include "heap_pool.h"
#include "real_libc.h"
#include "tee_driver.h"

namespace norv_sim {
namespace preload {
namespace {

using IoctlFnArg = int (*)(int, unsigned long, void *);

// The VFS answers these for every file before the driver sees the request.
bool vfs_generic(unsigned int cmd) {
    return cmd == FIOCLEX || cmd == FIONCLEX || cmd == FIONBIO || cmd == FIOASYNC;
}

int fail(int err) {
    errno = err;
    return -1;
}

int make_buffer(const HeapSpec &heap, uint64_t len, norv::DmaHeapAllocationData *data);

// dma_heap_ioctl_allocate() and the heap's allocate(): returns 0 or an errno.
// A heap with a total pool serves only what its live buffers leave free;
// the heap file's lock keeps two allocations from taking the same bytes.
int allocate(int heap_fd, const HeapSpec &heap, norv::DmaHeapAllocationData *data) {
    if (data->fd != 0) return EINVAL;
    if ((data->fd_flags & ~static_cast<uint32_t>(O_CLOEXEC | O_ACCMODE)) != 0) return EINVAL;
    if (data->heap_flags != 0) return EINVAL;

    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // PAGE_ALIGN wraps to 0 within a page of 2^64, and the kernel refuses 0.
    const uint64_t len = (data->len + (page - 1)) & ~(page - 1);
    if (len == 0) return EINVAL;
    if (len > heap.capacity) return ENOMEM;
    if (heap.pool == 0) return make_buffer(heap, len, data);

    if (syscall(SYS_flock, heap_fd, LOCK_EX) != 0) return ENOMEM;
    const uint64_t in_use = heap_pool_in_use(heap.name);
    const int err = in_use > heap.pool || len > heap.pool - in_use ? ENOMEM : make_buffer(heap, len, data);
    syscall(SYS_flock, heap_fd, LOCK_UN);
    return err;
}

// A new buffer of `len` bytes (page-rounded) for the request.
int make_buffer(const HeapSpec &heap, uint64_t len, norv::DmaHeapAllocationData *data) {
    char name[sizeof NORV_SIM_DMABUF_NAME_PREFIX + sizeof heap.name + sizeof NORV_SIM_DMABUF_PAGED_SUFFIX + 2];
    const char *kind = !heap.is_contiguous ? NORV_SIM_DMABUF_PAGED_SUFFIX : heap.is_tee ? "" : NORV_SIM_DMABUF_CMA_SUFFIX;
    std::snprintf(name, sizeof name, NORV_SIM_DMABUF_NAME_PREFIX "%s:%c%s", heap.name, heap.is_protected ? 'p' : 's',
                  kind);
    const bool cloexec = (data->fd_flags & O_CLOEXEC) != 0;
    int fd = memfd_create(name, MFD_ALLOW_SEALING | (cloexec ? MFD_CLOEXEC : 0u));
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? errno : ENOMEM;
    // A dma-buf never changes its size.
    if (ftruncate(fd, static_cast<off_t>(len)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        syscall(SYS_close, fd);
        return ENOMEM;
    }
    const int accmode = static_cast<int>(data->fd_flags & O_ACCMODE);
    if (accmode != O_RDWR) {
        // A memfd is always read-write; a reopen through /proc gives the
        // access mode the caller asked for, under the same number.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        int narrowed = static_cast<int>(syscall(SYS_openat, AT_FDCWD, proc, accmode | (cloexec ? O_CLOEXEC : 0)));
        if (narrowed < 0 || dup3(narrowed, fd, cloexec ? O_CLOEXEC : 0) < 0) {
            int err = errno;
            if (narrowed >= 0) syscall(SYS_close, narrowed);
            syscall(SYS_close, fd);
            return err;
        }
        syscall(SYS_close, narrowed);
    }
    data->fd = static_cast<uint32_t>(fd);
    return 0;
}

// dma_heap_ioctl(): the request number alone picks the command, and the
// caller's size and direction bits decide what is copied in and out.
int heap_ioctl(int fd, const HeapSpec &heap, unsigned int cmd, void *arg) {
    constexpr unsigned int kcmd = static_cast<unsigned int>(norv::kDmaHeapIoctlAlloc);
    if (_IOC_NR(cmd) != 0) return fail(EINVAL);  // the heap has one command

    size_t out_size = _IOC_SIZE(cmd);
    size_t in_size = out_size;
    if ((cmd & kcmd & IOC_IN) == 0) in_size = 0;
    if ((cmd & kcmd & IOC_OUT) == 0) out_size = 0;

    unsigned char kdata[1u << _IOC_SIZEBITS] = {};
    if (!copy_from_caller(kdata, arg, in_size)) return fail(EFAULT);
    norv::DmaHeapAllocationData data;
    std::memcpy(&data, kdata, sizeof data);
    int err = allocate(fd, heap, &data);
    std::memcpy(kdata, &data, sizeof data);
    if (!copy_to_caller(arg, kdata, out_size)) return fail(EFAULT);
    return err == 0 ? 0 : fail(err);
}

}  // namespace
}  // namespace preload
}  // namespace norv_sim

using namespace norv_sim;
using namespace norv_sim::preload;

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);

    if (tee_fd(fd)) return tee_ioctl(fd, request, arg);
    const unsigned int cmd = static_cast<unsigned int>(request);
    if (fd >= 0 && !vfs_generic(cmd)) {
        int rc;
        if (dmabuf_ioctl(fd, cmd, arg, &rc)) return rc;
        HeapSpec heap;
        bool is_heap;
        int fl;
        {
            ErrnoGuard keep;
            is_heap = heap_read_fd(fd, &heap);
            fl = is_heap ? fcntl(fd, F_GETFL) : 0;
        }
        if (is_heap) {
            if (fl < 0 || (fl & O_PATH) != 0) return fail(EBADF);
            return heap_ioctl(fd, heap, cmd, arg);
        }
    }
    IoctlFnArg next = reinterpret_cast<IoctlFnArg>(real_symbol(Sym::ioctl));
    int rc = next != nullptr ? next(fd, request, arg) : static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    // qemu-user answers requests it does not know with ENOSYS; the kernel's
    // answer for a file that is no heap is ENOTTY.
    if (rc < 0 && errno == ENOSYS && cmd == norv::kDmaHeapIoctlAlloc) errno = ENOTTY;
    return rc;
}
