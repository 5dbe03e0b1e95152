// SPDX-License-Identifier: BSD-2-Clause
// norv_sim_tee_supplicant: what a board's tee-supplicant shows to others,
// for `norv_secvid_tool check` on the simulated platform. It takes the
// kernel's process name "tee-supplicant", holds the supplicant's device
// /dev/teepriv0 open (inside the sandbox, with the preload) and waits until
// it is ended by a signal. It serves nothing: the simulated TEE needs no
// supplicant. Exit status 2 when the device cannot be opened.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    const char *device = argc > 1 ? argv[1] : "/dev/teepriv0";
    const int fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "norv_sim_tee_supplicant: %s: %s\n", device, std::strerror(errno));
        return 2;
    }
    prctl(PR_SET_NAME, "tee-supplicant", 0, 0, 0);
    for (;;) pause();
}
