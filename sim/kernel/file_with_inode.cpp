// SPDX-License-Identifier: BSD-2-Clause
// A file of another file system than the simulated dma-bufs' that carries a
// given inode number: an unnamed file of /dev/shm, renumbered for this
// process by the preload (preload/renumbered_inode.cpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "norv_sim_platform.h"

extern "C" int norv_sim_file_with_inode(uint64_t ino) {
    using RenumberFn = int (*)(dev_t, ino_t, ino_t);
    auto renumber = reinterpret_cast<RenumberFn>(dlsym(RTLD_DEFAULT, "norv_sim_preload_renumber_inode"));
    if (renumber == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int fd = open("/dev/shm", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || renumber(st.st_dev, st.st_ino, static_cast<ino_t>(ino)) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}
