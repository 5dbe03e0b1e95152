// norv_sim_sandbox_run PROGRAM [ARG...]: runs a program inside the sandbox.
//
// For programs that cannot enter it themselves (one under qemu-user, whose
// own threads rule out unshare(CLONE_NEWUSER)) and for trying the daemon by
// hand. The program starts in the sandbox's namespaces with its environment
// unchanged; processes it starts inherit them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "norv_sim_platform.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    if (norv_sim_sandbox_enter() != 0) return 2;
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 127;
}
