// SPDX-License-Identifier: BSD-2-Clause
// Preloaded into the daemon by its tests: failures that the simulated
// platform cannot bring about.
//
//   NORV_TEST_POLL_ERRNO=<n>    every poll fails with errno n, as a wait that keeps failing would
//   NORV_TEST_SOCKET_ERRNO=<n>  every netlink socket() fails with errno n
//   NORV_TEST_SIGNALFD_ERRNO=<n>  every signalfd() fails with errno n
//   NORV_TEST_NEW_FAILS=<path>  while the file <path> exists, every operator new fails
//                               (std::bad_alloc, or null for the nothrow forms) ...
//   NORV_TEST_NEW_FAILS_ABOVE=<n>  ... or, with this, only those of more than n bytes
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

namespace {

int errnoFrom(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr ? atoi(value) : 0;
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool newFails(size_t size)
{
    const char *above = getenv("NORV_TEST_NEW_FAILS_ABOVE");
    if (above != nullptr && size <= strtoull(above, nullptr, 10))
        return false;
    const int saved = errno;
    const char *path = getenv("NORV_TEST_NEW_FAILS");
    const bool fails = path != nullptr && access(path, F_OK) == 0;
    errno = saved;
    return fails;
}

using NewFunction = void *(*)(size_t);
using NothrowNewFunction = void *(*)(size_t, const std::nothrow_t &);

}  // namespace

extern "C" int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    if (const int error = errnoFrom("NORV_TEST_POLL_ERRNO")) {
        errno = error;
        return -1;
    }
    return next<int (*)(struct pollfd *, nfds_t, int)>("poll")(fds, nfds, timeout);
}

extern "C" int socket(int domain, int type, int protocol)
{
    if (const int error = errnoFrom("NORV_TEST_SOCKET_ERRNO"); error != 0 && domain == AF_NETLINK) {
        errno = error;
        return -1;
    }
    return next<int (*)(int, int, int)>("socket")(domain, type, protocol);
}

extern "C" int signalfd(int fd, const sigset_t *mask, int flags)
{
    if (const int error = errnoFrom("NORV_TEST_SIGNALFD_ERRNO")) {
        errno = error;
        return -1;
    }
    return next<int (*)(int, const sigset_t *, int)>("signalfd")(fd, mask, flags);
}

void *operator new(size_t size)
{
    if (newFails(size))
        throw std::bad_alloc();
    return next<NewFunction>("_Znwm")(size);
}

void *operator new[](size_t size)
{
    if (newFails(size))
        throw std::bad_alloc();
    return next<NewFunction>("_Znam")(size);
}

void *operator new(size_t size, const std::nothrow_t &tag) noexcept
{
    return newFails(size) ? nullptr : next<NothrowNewFunction>("_ZnwmRKSt9nothrow_t")(size, tag);
}

void *operator new[](size_t size, const std::nothrow_t &tag) noexcept
{
    return newFails(size) ? nullptr : next<NothrowNewFunction>("_ZnamRKSt9nothrow_t")(size, tag);
}
