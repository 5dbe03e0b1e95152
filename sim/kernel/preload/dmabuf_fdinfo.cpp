// SPDX-License-Identifier: BSD-2-Clause
// fdinfo of a simulated dma-buf: the generic lines the kernel writes for a
// memfd (pos, flags, mnt_id, ino), then the dma-buf core's own, as
// dma_buf_show_fdinfo() writes them:
//
//   size:	<bytes>
//   count:	<references to the buffer's file>
//   exp_name:	<heap name>
//
// The kernel's count is every reference to the buffer's one file: each
// descriptor of it in any process, each mapping, each driver's hold. The
// simulation counts what it can see of this process: its descriptors of the
// buffer (the simulated TEE driver's hold on a registration is one of them)
// and its mappings. Holds in other processes (a descriptor passed on, the
// VPU driver's) are left out, so the count can only be lower than a board's.
#include "dmabuf_fdinfo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dmabuf_identity.h"
#include "proc_scan.h"
#include "real_libc.h"

namespace norv_sim {
namespace preload {
namespace {

constexpr char kMemfdPrefix[] = "/memfd:" NORV_SIM_DMABUF_NAME_PREFIX;

// The descriptor number of "/proc/{self,thread-self,<own pid>}/fdinfo/<n>".
bool fdinfo_target(const char *path, int *fd) {
    static constexpr char kProc[] = "/proc/";
    if (std::strncmp(path, kProc, sizeof kProc - 1) != 0) return false;
    const char *p = path + sizeof kProc - 1;
    const char *slash = std::strchr(p, '/');
    if (slash == nullptr) return false;
    const size_t who = static_cast<size_t>(slash - p);
    char pid[24];
    const int plen = std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(syscall(SYS_getpid)));
    if (!((who == 4 && std::strncmp(p, "self", 4) == 0) || (who == 11 && std::strncmp(p, "thread-self", 11) == 0) ||
          (plen > 0 && who == static_cast<size_t>(plen) && std::strncmp(p, pid, who) == 0)))
        return false;
    static constexpr char kFdinfo[] = "/fdinfo/";
    if (std::strncmp(slash, kFdinfo, sizeof kFdinfo - 1) != 0) return false;
    const char *n = slash + sizeof kFdinfo - 1;
    if (*n == '\0') return false;
    long v = 0;
    for (; *n != '\0'; ++n) {
        if (*n < '0' || *n > '9' || v > 0x7fffffff / 10) return false;
        v = v * 10 + (*n - '0');
    }
    *fd = static_cast<int>(v);
    return true;
}

struct Count {
    dev_t dev;
    ino_t ino;
    long refs;
};

void count_fd(void *ctx, const ProcFd &fd) {
    Count *c = static_cast<Count *>(ctx);
    if (std::strncmp(fd.link, kMemfdPrefix, sizeof kMemfdPrefix - 1) == 0 && fd.st.st_dev == c->dev &&
        fd.st.st_ino == c->ino)
        ++c->refs;
}

void count_mapping(void *ctx, const ProcMapping &m) {
    Count *c = static_cast<Count *>(ctx);
    if (std::strncmp(m.path, kMemfdPrefix, sizeof kMemfdPrefix - 1) == 0 && m.ino == c->ino &&
        m.dev_major == major(c->dev) && m.dev_minor == minor(c->dev))
        ++c->refs;
}

bool write_all(int fd, const char *text, size_t len) {
    while (len > 0) {
        const long n = syscall(SYS_write, fd, text, len);
        if (n <= 0) return false;
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The fdinfo text of dma-buf `target` in a new descriptor (`*out`, or -1
// with `*err`); false when `target` is no simulated dma-buf. errno is kept.
bool fdinfo_text(const char *path, int target, int flags, int *out, int *err) {
    ErrnoGuard keep;
    norv_sim_dmabuf_info info{};
    struct stat st;
    if (norv_sim_dmabuf_identify(target, &info) != 0 || syscall(SYS_newfstatat, target, "", &st, AT_EMPTY_PATH) != 0)
        return false;

    // The generic lines, from the kernel.
    char text[1024];
    size_t len = 0;
    const int real = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (real < 0) return false;
    for (long n; len < sizeof text - 1 && (n = syscall(SYS_read, real, text + len, sizeof text - 1 - len)) > 0;)
        len += static_cast<size_t>(n);
    syscall(SYS_close, real);

    Count count{st.st_dev, st.st_ino, 0};
    for_each_fd("self", count_fd, &count);
    for_each_mapping("self", count_mapping, &count);
    const int n = std::snprintf(text + len, sizeof text - len, "size:\t%llu\ncount:\t%ld\nexp_name:\t%s\n",
                                static_cast<unsigned long long>(info.size), count.refs, info.heap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text - len) return false;
    len += static_cast<size_t>(n);

    // The text in a file of its own, opened as asked; a process out of
    // descriptors gets the open's error, as from the kernel.
    const unsigned mfd_flags = (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0u;
    const int fd = static_cast<int>(syscall(SYS_memfd_create, "norv-sim-fdinfo", mfd_flags));
    if (fd < 0) *err = errno;
    if (fd >= 0 && (!write_all(fd, text, len) || syscall(SYS_lseek, fd, 0, SEEK_SET) != 0)) {
        syscall(SYS_close, fd);
        return false;
    }
    *out = fd;
    return true;
}

}  // namespace

bool dmabuf_fdinfo_open(const char *path, int flags, int *out) {
    int target = -1;
    if (path == nullptr || (flags & (O_ACCMODE | O_PATH | O_DIRECTORY | O_CREAT)) != O_RDONLY ||
        !fdinfo_target(path, &target))
        return false;
    int err = 0;
    const bool answered = fdinfo_text(path, target, flags, out, &err);
    if (answered && *out < 0) errno = err;
    return answered;
}

}  // namespace preload
}  // namespace norv_sim
