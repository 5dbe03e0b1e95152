/*
 * Puts a benchmark process on the simulated platform: the preload library in
 * LD_PRELOAD (re-executing the program when it is missing) and the sandbox
 * with its heaps, /sys and /lib/firmware. Call first thing in main, while the
 * process has one thread.
 */
#ifndef NORV_BENCH_PLATFORM_ENTRY_H
#define NORV_BENCH_PLATFORM_ENTRY_H

/* Returns only inside the sandbox; exits with a message when that is impossible. */
void norv_bench_enter_platform(int argc, char **argv);

#endif
