// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz_platform.h"

#include <norv_sim_platform.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

/* Whether this process is the controller of a -jobs or -fork run. */
bool startsWorkers(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *flag : {"-jobs=", "-fork="}) {
            const size_t length = strlen(flag);
            // Only a positive number counts: "-jobs=4" marks a controller, while "-jobs=0" or
            // "-jobs=" does not.
            if (strncmp(argv[i], flag, length) == 0 && atoi(argv[i] + length) > 0)
                return true;
        }
    }
    return false;
}

}  // namespace

bool norv_fuzz_enter_platform(int argc, char **argv)
{
    // Decided before the platform is entered, because entering re-executes the process.
    if (startsWorkers(argc, argv))
        return false;
    if (norv_sim_platform_enter(argc, argv) != 0)
        abort();
    return true;
}

void norv_fuzz_silence_stdout()
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // dup2() does not pass on the close-on-exec flag, so descriptor 1 stays open across an exec.
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        fprintf(stderr, "fuzz: cannot silence standard output\n");
        abort();
    }
    close(null);
}

int norv_fuzz_open_descriptors()
{
    constexpr int kWindow = 64;
    struct pollfd fds[kWindow];
    // No events are requested, since poll() reports POLLNVAL regardless.
    for (int i = 0; i < kWindow; ++i)
        fds[i] = {i, 0, 0};
    if (poll(fds, kWindow, 0) < 0) {
        fprintf(stderr, "fuzz: cannot poll the descriptors\n");
        abort();
    }
    int n = 0;
    // Adds 1 for each number without POLLNVAL, so standard input, output and error count too when
    // open.
    for (const struct pollfd &p : fds)
        n += (p.revents & POLLNVAL) == 0;
    return n;
}
