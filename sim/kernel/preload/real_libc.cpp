// SPDX-License-Identifier: BSD-2-Clause
// Lazy dlsym(RTLD_NEXT) lookups for the wrapped functions.
//
// No static constructors and no C++ runtime: a wrapper may run before this
// library's initialisers (another library's constructor can open files), so
// each address is looked up on first use and kept in an atomic slot.
#include "real_libc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace norv_sim {
namespace preload {
namespace {

constexpr const char *kNames[] = {
    "open",   "open64",   "openat",  "openat64", "__open_2", "__open64_2", "__openat_2", "__openat64_2",
    "write",  "close",    "ioctl",   "mmap",     "mmap64",   "recvmsg",    "recvfrom",   "fstatfs",
    "fstatfs64", "fstat", "fstat64",
};
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Sym::count), "one name per symbol");

std::atomic<void *> g_slots[static_cast<size_t>(Sym::count)];

// Copies through a pipe: the kernel reads `src` in write() and writes `dst`
// in read(), so a bad pointer on either side is EFAULT. Used where
// process_vm_readv/writev are missing (qemu-user).
bool copy_through_pipe(void *dst, const void *src, size_t len) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < len) {
        ssize_t w = syscall(SYS_write, p[1], static_cast<const char *>(src) + done, len - done);
        if (w <= 0) {
            ok = false;
            break;
        }
        size_t got = 0;
        while (got < static_cast<size_t>(w)) {
            ssize_t r = syscall(SYS_read, p[0], static_cast<char *>(dst) + done + got, static_cast<size_t>(w) - got);
            if (r <= 0) {
                ok = false;
                break;
            }
            got += static_cast<size_t>(r);
        }
        done += got;
    }
    syscall(SYS_close, p[0]);
    syscall(SYS_close, p[1]);
    return ok;
}

// Moves `len` bytes within our own address space through the kernel, so a
// bad pointer gives EFAULT instead of a crash.
bool copy_checked(void *dst, const void *src, size_t len, bool to_caller) {
    if (len == 0) return true;
    const int saved = errno;
    struct iovec local = {to_caller ? const_cast<void *>(src) : dst, len};
    struct iovec remote = {to_caller ? dst : const_cast<void *>(src), len};
    ssize_t n = to_caller ? process_vm_writev(getpid(), &local, 1, &remote, 1, 0)
                          : process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(len) ||
        (n < 0 && (errno == ENOSYS || errno == EPERM) && copy_through_pipe(dst, src, len))) {
        errno = saved;
        return true;
    }
    errno = EFAULT;
    return false;
}

}  // namespace

void *real_symbol(Sym s) {
    std::atomic<void *> &slot = g_slots[static_cast<size_t>(s)];
    void *p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, kNames[static_cast<size_t>(s)]);
        slot.store(p, std::memory_order_release);
    }
    return p;
}

ErrnoGuard::ErrnoGuard() : saved_(errno) {}
ErrnoGuard::~ErrnoGuard() { errno = saved_; }

bool copy_from_caller(void *dst, const void *src, size_t len) { return copy_checked(dst, src, len, false); }

bool copy_to_caller(void *dst, const void *src, size_t len) { return copy_checked(dst, src, len, true); }

}  // namespace preload
}  // namespace norv_sim
