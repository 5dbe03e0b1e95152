/*
 * Preload shim for the steady-state run. The simulated TEE keeps its trace
 * in memory as well (in-process tests read it back), so a daemon that
 * handles 100,000 messages would grow by the simulator's trace, not by
 * anything of its own. Before each of the daemon's waits this shim empties
 * that in-memory trace, and the resident size shows the daemon again.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/select.h>

typedef int (*select_fn)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
typedef void (*clear_fn)(void);

int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout)
{
    static select_fn real;
    static clear_fn clear;
    if (!real) {
        real = (select_fn)dlsym(RTLD_NEXT, "select");
        clear = (clear_fn)dlsym(RTLD_DEFAULT, "norv_sim_tee_trace_clear");
    }
    if (clear)
        clear();
    return real(nfds, readfds, writefds, exceptfds, timeout);
}
