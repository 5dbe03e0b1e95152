/*
 * Preloaded into the daemon by its tests: every poll fails with the errno
 * in NORV_TEST_POLL_ERRNO, as a wait that keeps failing would.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>

int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    const char *value = getenv("NORV_TEST_POLL_ERRNO");
    if (value != NULL && atoi(value) > 0) {
        errno = atoi(value);
        return -1;
    }
    int (*next)(struct pollfd *, nfds_t, int) = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    return next(fds, nfds, timeout);
}
