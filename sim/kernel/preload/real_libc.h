/* SPDX-License-Identifier: BSD-2-Clause */
// The next definitions (libc, or a sanitizer runtime in front of it) of the
// functions the preload wraps, looked up once with dlsym(RTLD_NEXT).
#ifndef NORV_SIM_PRELOAD_REAL_LIBC_H
#define NORV_SIM_PRELOAD_REAL_LIBC_H

#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace norv_sim {
namespace preload {

enum class Sym {
    open,
    open64,
    openat,
    openat64,
    open_2,
    open64_2,
    openat_2,
    openat64_2,
    write,
    close,
    ioctl,
    mmap,
    mmap64,
    recvmsg,
    recvfrom,
    fstatfs,
    fstatfs64,
    fstat,
    fstat64,
    count
};

// Address of the next definition; nullptr when there is none.
void *real_symbol(Sym s);

template <typename Fn>
Fn real(Sym s) {
    return reinterpret_cast<Fn>(real_symbol(s));
}

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using Open2Fn = int (*)(const char *, int);
using Openat2Fn = int (*)(int, const char *, int);
using WriteFn = ssize_t (*)(int, const void *, size_t);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);
using RecvmsgFn = ssize_t (*)(int, struct msghdr *, int);
using RecvfromFn = ssize_t (*)(int, void *, size_t, int, struct sockaddr *, socklen_t *);

// Keeps errno across the simulator's own checks of a passed-through call.
class ErrnoGuard {
public:
    ErrnoGuard();
    ~ErrnoGuard();
    ErrnoGuard(const ErrnoGuard &) = delete;
    ErrnoGuard &operator=(const ErrnoGuard &) = delete;

private:
    int saved_;
};

// Copies between the caller's memory and ours as the kernel's
// copy_from_user/copy_to_user would: false (EFAULT) instead of a crash when
// the caller's pointer is bad.
bool copy_from_caller(void *dst, const void *src, size_t len);
bool copy_to_caller(void *dst, const void *src, size_t len);

}  // namespace preload
}  // namespace norv_sim

#endif
