/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Preload shim for the storm comparison: the daemon raises its uevent
 * socket's receive buffer with SO_RCVBUF / SO_RCVBUFFORCE. Loaded into the
 * daemon, this shim makes both options succeed without doing anything, so
 * the same binary runs with the system's default receive queue
 * (net.core.rmem_default), as a daemon without the raise would.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/socket.h>

typedef int (*setsockopt_fn)(int, int, int, const void *, socklen_t);

int setsockopt(int fd, int level, int optname, const void *optval, socklen_t optlen)
{
    if (level == SOL_SOCKET && (optname == SO_RCVBUF || optname == SO_RCVBUFFORCE))
        return 0;
    static setsockopt_fn real;
    if (!real)
        real = (setsockopt_fn)dlsym(RTLD_NEXT, "setsockopt");
    return real(fd, level, optname, optval, optlen);
}
