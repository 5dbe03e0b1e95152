/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The simulated platform for a libFuzzer target, from LLVMFuzzerInitialize.
 * A process that runs inputs enters the platform (norv_sim_platform_enter:
 * re-executed once with the preload library, then a sandbox). The
 * controller of a -jobs or -fork run only starts workers and runs no input
 * itself: it enters nothing, so that every worker enters a sandbox of its
 * own, with its own /dev, /sys and /lib/firmware.
 */
#ifndef NORV_FUZZ_PLATFORM_H
#define NORV_FUZZ_PLATFORM_H

/* False for a controller of workers; true inside the sandbox. Aborts when
 * the platform cannot be entered. */
bool norv_fuzz_enter_platform(int argc, char **argv);

/* Standard output to /dev/null: the log lines of the code under test are
 * not what is looked at, and libFuzzer reports on stderr. */
void norv_fuzz_silence_stdout();

/* Open descriptors below 64, in one poll() (a closed number answers
 * POLLNVAL): listing /proc/self/fd took a third of the time of an input. A
 * descriptor left open takes the lowest free number, far below 64. */
int norv_fuzz_open_descriptors();

#endif
