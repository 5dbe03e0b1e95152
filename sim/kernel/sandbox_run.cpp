// SPDX-License-Identifier: BSD-2-Clause
// norv_sim_sandbox_run [--preload] PROGRAM [ARG...]: runs a program inside the
// sandbox. norv_sim_sandbox_run --version prints the version.
//
// For programs that cannot enter it themselves (one under qemu-user, whose
// own threads rule out unshare(CLONE_NEWUSER)) and for trying the daemon, the
// tool or a client by hand. The program starts in the sandbox's namespaces;
// processes it starts inherit them. With --preload, the program and whatever
// it starts also get the preload in LD_PRELOAD, so that they see the
// simulated heaps and sysfs attributes (a native build only: a cross-built
// preload cannot go into the build machine's programs).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norv_sim_platform.h"
#include "preload_env.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("norv_sim_sandbox_run (norv_secvid) %s\n", NORV_SIM_VERSION);
        return 0;
    }
    int first = 1;
    const bool preload = argc > 1 && std::strcmp(argv[1], "--preload") == 0;
    if (preload) ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--preload] PROGRAM [ARG...] | --version\n", argv[0]);
        return 2;
    }
    if (norv_sim_sandbox_enter() != 0) return 2;
    if (preload) {
        setenv("LD_PRELOAD", norv_sim::ld_preload_with_preload(std::getenv("LD_PRELOAD")).c_str(), 1);
        setenv("ASAN_OPTIONS", norv_sim::asan_options_for_preload(std::getenv("ASAN_OPTIONS")).c_str(), 1);
    }
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[first], std::strerror(errno));
    return 127;
}
