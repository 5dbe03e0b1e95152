// Lazy dlsym(RTLD_NEXT) lookups for the wrapped functions.
//
// No static constructors and no C++ runtime: a wrapper may run before this
// library's initialisers (another library's constructor can open files), so
// each address is looked up on first use and kept in an atomic slot.
#include "real_libc.h"

#include <dlfcn.h>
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
    "write",  "close",    "ioctl",   "mmap",     "mmap64",   "recvmsg",    "recvfrom",
};
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Sym::count), "one name per symbol");

std::atomic<void *> g_slots[static_cast<size_t>(Sym::count)];

// Moves `len` bytes within our own address space through the kernel, so a
// bad pointer gives EFAULT. Falls back to memcpy where the call is missing
// (some emulators).
bool copy_checked(void *dst, const void *src, size_t len) {
    if (len == 0) return true;
    struct iovec local = {dst, len};
    struct iovec remote = {const_cast<void *>(src), len};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(len)) return true;
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(dst, src, len);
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

bool copy_from_caller(void *dst, const void *src, size_t len) { return copy_checked(dst, src, len); }

bool copy_to_caller(void *dst, const void *src, size_t len) {
    if (len == 0) return true;
    struct iovec local = {const_cast<void *>(src), len};
    struct iovec remote = {dst, len};
    ssize_t n = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(len)) return true;
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(dst, src, len);
        return true;
    }
    errno = EFAULT;
    return false;
}

}  // namespace preload
}  // namespace norv_sim
