// SPDX-License-Identifier: BSD-2-Clause
// Receiving the simulated kernel's uevents as the kernel's own.
//
// The kernel sends uevents from port id 0 to multicast group 1 with the
// credentials pid 0, uid 0, gid 0. The simulated kernel is an ordinary
// socket of the test process, whose port id the environment names
// (NORV_SIM_KERNEL_PORTID); its group-1 datagrams get the kernel's source
// rewritten into them. Unicasts and other senders stay exactly as received,
// so forged datagrams look as a real kernel would show them.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "real_libc.h"

namespace norv_sim {
namespace preload {
namespace {

constexpr char kPortidEnv[] = "NORV_SIM_KERNEL_PORTID";

// Whether this process hears a simulated kernel, read from the environment
// on first use.
enum class KernelState : int {
    unknown,    // the environment has not been read yet
    none,       // no simulated kernel: every datagram stays as received
    simulated,  // the simulated kernel sends from g_portid
};
std::atomic<KernelState> g_state{KernelState::unknown};
std::atomic<uint32_t> g_portid{0};

bool kernel_portid(uint32_t *out) {
    KernelState state = g_state.load(std::memory_order_acquire);
    if (state == KernelState::unknown) {
        ErrnoGuard keep;
        const char *v = std::getenv(kPortidEnv);
        char *end = nullptr;
        unsigned long n = v != nullptr && *v != '\0' ? std::strtoul(v, &end, 10) : 0;
        if (v != nullptr && *v != '\0' && *end == '\0' && n != 0 && n <= UINT32_MAX) {
            g_portid.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
            state = KernelState::simulated;
        } else {
            state = KernelState::none;
        }
        g_state.store(state, std::memory_order_release);
    }
    *out = g_portid.load(std::memory_order_relaxed);
    return state == KernelState::simulated;
}

bool is_uevent_socket(int fd) {
    ErrnoGuard keep;
    int proto = -1;
    socklen_t len = sizeof proto;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &proto, &len) == 0 && proto == NETLINK_KOBJECT_UEVENT;
}

// True when `src` is the simulated kernel's multicast on group 1.
bool from_simulated_kernel(int fd, const void *addr, socklen_t addrlen) {
    struct sockaddr_nl src;
    if (addrlen < sizeof src) return false;
    std::memcpy(&src, addr, sizeof src);
    uint32_t portid;
    return kernel_portid(&portid) && src.nl_family == AF_NETLINK && src.nl_pid == portid &&
           src.nl_groups == 1 && is_uevent_socket(fd);
}

void rewrite_credentials(struct msghdr *msg) {
    if (msg->msg_control == nullptr) return;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            struct ucred kernel = {0, 0, 0};
            std::memcpy(CMSG_DATA(c), &kernel, sizeof kernel);
        }
    }
}

}  // namespace
}  // namespace preload
}  // namespace norv_sim

using namespace norv_sim::preload;

extern "C" __attribute__((visibility("default"))) ssize_t recvmsg(int fd, struct msghdr *msg, int flags) {
    RecvmsgFn next = real<RecvmsgFn>(Sym::recvmsg);
    uint32_t portid;
    if (msg == nullptr || !kernel_portid(&portid)) {
        if (next == nullptr) return syscall(SYS_recvmsg, fd, msg, flags);
        return next(fd, msg, flags);
    }
    // The source address decides, so ask for it even when the caller did not.
    struct sockaddr_storage own{};
    void *caller_name = msg->msg_name;
    socklen_t caller_len = msg->msg_namelen;
    const bool borrowed = caller_name == nullptr || caller_len < sizeof(struct sockaddr_nl);
    if (borrowed) {
        msg->msg_name = &own;
        msg->msg_namelen = sizeof own;
    }
    ssize_t n = next != nullptr ? next(fd, msg, flags) : syscall(SYS_recvmsg, fd, msg, flags);
    if (n >= 0) {
        if (from_simulated_kernel(fd, msg->msg_name, msg->msg_namelen)) {
            const uint32_t kernel_port = 0;
            std::memcpy(static_cast<char *>(msg->msg_name) + offsetof(struct sockaddr_nl, nl_pid), &kernel_port,
                        sizeof kernel_port);
            rewrite_credentials(msg);
        }
    }
    if (borrowed) {
        socklen_t got = msg->msg_namelen;
        msg->msg_name = caller_name;
        if (caller_name != nullptr) {
            // As the kernel: the address cut to the caller's room, its full
            // length reported.
            std::memcpy(caller_name, &own, caller_len < got ? caller_len : got);
            msg->msg_namelen = got;
        } else {
            msg->msg_namelen = caller_len;
        }
    }
    return n;
}

extern "C" __attribute__((visibility("default"))) ssize_t recvfrom(int fd, void *buf, size_t len, int flags,
                                                                   struct sockaddr *addr, socklen_t *addrlen) {
    RecvfromFn next = real<RecvfromFn>(Sym::recvfrom);
    uint32_t portid;
    if (addr == nullptr || addrlen == nullptr || !kernel_portid(&portid)) {
        if (next == nullptr) return syscall(SYS_recvfrom, fd, buf, len, flags, addr, addrlen);
        return next(fd, buf, len, flags, addr, addrlen);
    }
    struct sockaddr_storage own{};
    socklen_t caller_len = *addrlen;
    socklen_t got = sizeof own;
    ssize_t n = next != nullptr ? next(fd, buf, len, flags, reinterpret_cast<struct sockaddr *>(&own), &got)
                                : syscall(SYS_recvfrom, fd, buf, len, flags, &own, &got);
    if (n >= 0) {
        if (from_simulated_kernel(fd, &own, got)) reinterpret_cast<struct sockaddr_nl *>(&own)->nl_pid = 0;
        std::memcpy(addr, &own, caller_len < got ? caller_len : got);
        *addrlen = got;
    }
    return n;
}
