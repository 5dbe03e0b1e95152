/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Preload shim for the steady-state run. The simulated TEE keeps its trace
 * in memory as well (in-process tests read it back), so a daemon that
 * handles 100,000 messages would grow by the simulator's trace, not by
 * anything of its own. Before each of the daemon's waits (poll) this shim
 * empties that in-memory trace, and the resident size shows the daemon again.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>

typedef int (*poll_fn)(struct pollfd *, nfds_t, int);
typedef void (*clear_fn)(void);

int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    static poll_fn real;
    static clear_fn clear;
    if (!real) {
        real = (poll_fn)dlsym(RTLD_NEXT, "poll");
        clear = (clear_fn)dlsym(RTLD_DEFAULT, "norv_sim_tee_trace_clear");
    }
    if (clear)
        clear();
    return real(fds, nfds, timeout);
}
