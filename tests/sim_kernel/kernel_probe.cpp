// SPDX-License-Identifier: BSD-2-Clause
// A process under test for the simulated kernel's tests (started with the
// launcher, so with the preload):
//
//   kernel_probe listen <count>
//       binds a uevent socket with its pid as port id and every group (as a
//       listener that names its own port id does), prints "ready <portid>",
//       then one line per datagram:
//       "from=<nl_pid> groups=<nl_groups> cred=<pid>,<uid>,<gid> msg=<text>"
//       with the NULs of the message shown as '|'.
//   kernel_probe store <heap> <len> <attribute>
//       allocates a buffer, writes "probe" into it, writes its descriptor
//       number to the attribute, closes it, and prints
//       "wrote <result> errno=<e>" and "fds <open>" afterwards.
//   kernel_probe hold <heap> <len>
//       allocates a buffer, prints "holding" and sleeps until it is killed.
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dma_heap_uapi.h"
#include "norv_sim_platform.h"
#include "unique_fd.h"

namespace {

int listen_mode(int count) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
    struct sockaddr_nl addr = {};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = static_cast<uint32_t>(getpid());
    addr.nl_groups = 0xFFFFFFFF;
    int on = 1;
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        std::printf("error %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("ready %u\n", addr.nl_pid);
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) {
            std::printf("timeout\n");
            return 1;
        }
        char buf[4096];
        struct sockaddr_nl src = {};
        union {
            struct cmsghdr align;
            char space[CMSG_SPACE(sizeof(struct ucred))];
        } cbuf = {};
        struct iovec iov = {buf, sizeof buf};
        struct msghdr msg = {};
        msg.msg_name = &src;
        msg.msg_namelen = sizeof src;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = cbuf.space;
        msg.msg_controllen = sizeof cbuf.space;
        ssize_t n = recvmsg(fd, &msg, 0);
        if (n < 0) {
            std::printf("error %s\n", std::strerror(errno));
            return 1;
        }
        struct ucred cred = {-1, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        std::string text(buf, static_cast<size_t>(n));
        for (char &ch : text)
            if (ch == '\0') ch = '|';
        std::printf("from=%u groups=%u cred=%d,%d,%d msg=%s\n", src.nl_pid, src.nl_groups, static_cast<int>(cred.pid),
                    static_cast<int>(cred.uid), static_cast<int>(cred.gid), text.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// A buffer from the heap, or -1 after printing why not.
int alloc_buffer(const char *heap_path, unsigned long long len) {
    norv::UniqueFd heap(open(heap_path, O_RDONLY | O_CLOEXEC));
    norv::DmaHeapAllocationData data = {};
    data.len = len;
    data.fd_flags = O_RDWR | O_CLOEXEC;
    const bool ok = heap.valid() && ioctl(heap.get(), norv::kDmaHeapIoctlAlloc, &data) == 0;
    if (!ok) std::printf("error alloc %s\n", std::strerror(errno));
    return ok ? static_cast<int>(data.fd) : -1;
}

int store_mode(const char *heap_path, unsigned long long len, const char *attr) {
    const int buf = alloc_buffer(heap_path, len);
    if (buf < 0) return 1;
    norv_sim_dmabuf_write(buf, 0, "probe", 5);
    int target = open(attr, O_WRONLY);
    if (target < 0) {
        std::printf("error open %s\n", std::strerror(errno));
        return 1;
    }
    int32_t number = buf;
    errno = 0;
    ssize_t n = write(target, &number, sizeof number);
    std::printf("wrote %zd errno=%d\n", n, errno);
    close(target);
    close(buf);
    int open_fds = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) >= 0) ++open_fds;
    std::printf("fds %d\n", open_fds);
    return 0;
}

int hold_mode(const char *heap_path, unsigned long long len) {
    if (alloc_buffer(heap_path, len) < 0) return 1;
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) pause();
}

// A line on stdout with the stream's default buffering, and no flush.
int print_mode() {
    std::printf("printed\n");
    for (;;) pause();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "print") == 0) return print_mode();
    if (argc == 3 && std::strcmp(argv[1], "listen") == 0) return listen_mode(std::atoi(argv[2]));
    if (argc == 5 && std::strcmp(argv[1], "store") == 0)
        return store_mode(argv[2], std::strtoull(argv[3], nullptr, 0), argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) return hold_mode(argv[2], std::strtoull(argv[3], nullptr, 0));
    std::fprintf(stderr, "usage: %s listen <count> | store <heap> <len> <attribute> | hold <heap> <len> | print\n", argv[0]);
    return 2;
}
