// SPDX-License-Identifier: BSD-2-Clause
// sysfs attributes of simulated VPU devices: open() applies the attribute's
// mode from the device's control folder, and write() on such a descriptor is
// a store() that the driver (the process that created the device) handles
// before write() returns. Everything else passes through.
//
// Only the names firmware, memory and hardware are looked at, so ordinary
// opens cost a string compare and ordinary writes one atomic load.
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "attr_fd_table.h"
#include "dmabuf_fdinfo.h"
#include "real_libc.h"
#include "sysfs_control.h"
#include "tee_driver.h"

namespace norv_sim {
namespace preload {
namespace {

// A driver that does not answer within this long is taken to be gone.
constexpr int kStoreTimeoutSec = 30;
constexpr size_t kPageMax = 65536;

void raw_close(int fd) { syscall(SYS_close, fd); }

bool needs_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Reads <dir of path>/.norv-sim/control, relative to dirfd like the open.
bool read_control(int dirfd, const char *path, DeviceControl *out) {
    const char *slash = std::strrchr(path, '/');
    size_t dirlen = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    char ctlpath[PATH_MAX];
    int n = std::snprintf(ctlpath, sizeof ctlpath, "%.*s%s/%s", static_cast<int>(dirlen), path, kControlDir,
                          kControlFile);
    if (n < 0 || static_cast<size_t>(n) >= sizeof ctlpath) return false;
    int fd = static_cast<int>(syscall(SYS_openat, dirfd, ctlpath, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    char text[kControlMax];
    ssize_t len = pread(fd, text, sizeof text, 0);
    raw_close(fd);
    return len > 0 && control_parse(text, static_cast<size_t>(len), out);
}

// Runs `do_open` (the real open) unless the attribute's mode forbids it, and
// marks a descriptor opened for writing.
template <typename OpenCall>
int open_attr(int dirfd, const char *path, int flags, OpenCall do_open) {
    int fdinfo = -1;
    if (dmabuf_fdinfo_open(path, flags, &fdinfo)) return fdinfo;  // a dma-buf's fdinfo
    int attr = -1;
    DeviceControl ctl;
    if (path != nullptr) {
        ErrnoGuard keep;
        const char *slash = std::strrchr(path, '/');
        attr = attr_index(slash ? slash + 1 : path);
        if (attr >= 0 && !read_control(dirfd, path, &ctl)) attr = -1;
    }
    if (attr < 0) return tee_opened(path, do_open());  // a TEE device, or any other file

    const bool writing = (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0;
    switch (ctl.modes[attr]) {
    case AttrMode::absent:
        // sysfs has no create(): an absent attribute cannot be made either.
        errno = (flags & O_CREAT) != 0 ? EACCES : ENOENT;
        return -1;
    case AttrMode::refuse:
        if (writing) {
            errno = EACCES;
            return -1;
        }
        break;
    case AttrMode::present:
        break;
    }
    int fd = do_open();
    if (fd >= 0 && writing) {
        ErrnoGuard keep;
        struct stat st;
        if (fstat(fd, &st) == 0) {
            AttrFd entry{};
            entry.dev = st.st_dev;
            entry.ino = st.st_ino;
            entry.attr = attr;
            std::memcpy(entry.socket, ctl.socket, sizeof entry.socket);
            attr_fd_set(fd, entry);
        }
    }
    return fd;
}

// Attaches the descriptor that bytes 0..3 name, as the driver would look it
// up in the writer's table during store().
int named_descriptor(int attr, const unsigned char *bytes, size_t len) {
    if (len < 4 || (attr != 0 && attr != 1)) return -1;
    int32_t num;
    std::memcpy(&num, bytes, sizeof num);
    if (num < 0 || fcntl(num, F_GETFD) < 0) return -1;
    return num;
}

// store(): one round trip to the driver. Returns write()'s result.
ssize_t store(const AttrFd &entry, const void *buf, size_t count) {
    if (count == 0) return 0;  // sysfs calls no store() for an empty write
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t len = count < page ? count : page;
    static_assert(kPageMax >= 4096, "page buffer");
    unsigned char bytes[kPageMax];
    if (len > sizeof bytes || !copy_from_caller(bytes, buf, len)) {
        errno = EFAULT;
        return -1;
    }

    int err = 0;
    int32_t result = 0;
    {
        ErrnoGuard keep;
        int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        size_t nlen = std::strlen(entry.socket);
        std::memcpy(addr.sun_path + 1, entry.socket, nlen);  // abstract name
        socklen_t alen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + nlen);
        struct timeval tv = {kStoreTimeoutSec, 0};
        if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
            connect(sock, reinterpret_cast<struct sockaddr *>(&addr), alen) != 0) {
            err = ENODEV;  // the device is gone
        } else {
            StoreHeader hdr{};
            hdr.magic = kStoreMagic;
            hdr.attr = static_cast<uint32_t>(entry.attr);
            hdr.offered = count;
            hdr.len = static_cast<uint32_t>(len);
            int held = named_descriptor(entry.attr, bytes, len);
            hdr.has_fd = held >= 0 ? 1 : 0;
            struct iovec iov[2] = {{&hdr, sizeof hdr}, {bytes, len}};
            union {
                struct cmsghdr align;
                char buf[CMSG_SPACE(sizeof(int))];
            } cbuf{};
            struct msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = 2;
            if (held >= 0) {
                msg.msg_control = cbuf.buf;
                msg.msg_controllen = sizeof cbuf.buf;
                struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(c), &held, sizeof held);
            }
            // A kernel's store is not cut short by a signal; the time-out
            // makes recv fail with EINTR, where SA_RESTART would restart it.
            ssize_t got = -1;
            if (sendmsg(sock, &msg, MSG_NOSIGNAL) >= 0) {
                do {
                    got = recv(sock, &result, sizeof result, 0);
                } while (got < 0 && errno == EINTR);
            }
            if (got != sizeof result) err = EIO;
        }
        if (sock >= 0) raw_close(sock);
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

template <typename Fn, typename... Args>
int call_open(Sym sym, Args... args) {
    Fn next = real<Fn>(sym);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(args...);
}

}  // namespace
}  // namespace preload
}  // namespace norv_sim

using namespace norv_sim;
using namespace norv_sim::preload;

#define NORV_EXPORT extern "C" __attribute__((visibility("default")))

#define NORV_OPEN_MODE(flags)                   \
    mode_t mode = 0;                            \
    if (needs_mode(flags)) {                    \
        va_list ap;                             \
        va_start(ap, flags);                    \
        mode = static_cast<mode_t>(va_arg(ap, int)); \
        va_end(ap);                             \
    }

NORV_EXPORT int open(const char *path, int flags, ...) {
    NORV_OPEN_MODE(flags)
    return open_attr(AT_FDCWD, path, flags, [&] { return call_open<OpenFn>(Sym::open, path, flags, mode); });
}

NORV_EXPORT int open64(const char *path, int flags, ...) {
    NORV_OPEN_MODE(flags)
    return open_attr(AT_FDCWD, path, flags, [&] { return call_open<OpenFn>(Sym::open64, path, flags, mode); });
}

NORV_EXPORT int openat(int dirfd, const char *path, int flags, ...) {
    NORV_OPEN_MODE(flags)
    return open_attr(dirfd, path, flags,
                     [&] { return call_open<OpenatFn>(Sym::openat, dirfd, path, flags, mode); });
}

NORV_EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
    NORV_OPEN_MODE(flags)
    return open_attr(dirfd, path, flags,
                     [&] { return call_open<OpenatFn>(Sym::openat64, dirfd, path, flags, mode); });
}

// The _FORTIFY_SOURCE entry points (no mode: they refuse O_CREAT).
NORV_EXPORT int __open_2(const char *path, int flags) {
    return open_attr(AT_FDCWD, path, flags, [&] { return call_open<Open2Fn>(Sym::open_2, path, flags); });
}

NORV_EXPORT int __open64_2(const char *path, int flags) {
    return open_attr(AT_FDCWD, path, flags, [&] { return call_open<Open2Fn>(Sym::open64_2, path, flags); });
}

NORV_EXPORT int __openat_2(int dirfd, const char *path, int flags) {
    return open_attr(dirfd, path, flags,
                     [&] { return call_open<Openat2Fn>(Sym::openat_2, dirfd, path, flags); });
}

NORV_EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
    return open_attr(dirfd, path, flags,
                     [&] { return call_open<Openat2Fn>(Sym::openat64_2, dirfd, path, flags); });
}

NORV_EXPORT ssize_t write(int fd, const void *buf, size_t count) {
    AttrFd entry;
    if (attr_fd_marked(fd) && attr_fd_get(fd, &entry)) {
        bool same_file;
        {
            ErrnoGuard keep;
            struct stat st;
            same_file = fstat(fd, &st) == 0 && st.st_dev == entry.dev && st.st_ino == entry.ino;
        }
        // The number was closed behind our back (dup2, close_range) and reused.
        if (!same_file) attr_fd_clear(fd);
        else return store(entry, buf, count);
    }
    WriteFn next = real<WriteFn>(Sym::write);
    if (next == nullptr) return syscall(SYS_write, fd, buf, count);
    return next(fd, buf, count);
}

NORV_EXPORT int close(int fd) {
    attr_fd_clear(fd);  // before the number can be reused
    tee_closing(fd);
    CloseFn next = real<CloseFn>(Sym::close);
    if (next == nullptr) return static_cast<int>(syscall(SYS_close, fd));
    return next(fd);
}
