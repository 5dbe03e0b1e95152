// SPDX-License-Identifier: BSD-2-Clause
// The simulated kernel's uevent sender: an ordinary NETLINK_KOBJECT_UEVENT
// socket that multicasts on group 1, as the kernel does. Multicast needs
// CAP_NET_ADMIN over the network namespace, which the sandbox's root has.
// Receivers with the preload and NORV_SIM_KERNEL_PORTID see the datagrams
// with the kernel's source (port id 0, credentials of pid 0, uid 0).
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "norv_sim_platform.h"
#include "unique_fd.h"

namespace {

// The kernel builds uevents in a buffer of this size (UEVENT_BUFFER_SIZE)
// and refuses bigger ones with ENOMEM.
constexpr size_t kUeventBufferSize = 2048;

// One sequence for every simulated kernel in the process, as the kernel's
// uevent_seqnum is one counter for the machine.
std::atomic<unsigned long long> g_seqnum{1000};

}  // namespace

struct norv_sim_kernel {
    norv::UniqueFd fd;
    uint32_t portid = 0;
};

extern "C" norv_sim_kernel *norv_sim_kernel_open(void) { return norv_sim_kernel_open_at(0); }

extern "C" norv_sim_kernel *norv_sim_kernel_open_at(uint32_t portid) {
    norv::UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!fd.valid()) return nullptr;
    struct sockaddr_nl addr {};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = portid;  // 0: the kernel picks one
    if (bind(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) return nullptr;
    socklen_t len = sizeof addr;
    if (getsockname(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), &len) != 0) return nullptr;
    // A storm is many datagrams queued at once; the sender must not be the
    // bottleneck (the receivers' queues are what overflow).
    int sndbuf = 4 << 20;
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf);
    norv_sim_kernel *k = new (std::nothrow) norv_sim_kernel;
    if (k == nullptr) return nullptr;
    k->fd = std::move(fd);
    k->portid = addr.nl_pid;
    return k;
}

extern "C" void norv_sim_kernel_close(norv_sim_kernel *k) { delete k; }

extern "C" uint32_t norv_sim_kernel_portid(const norv_sim_kernel *k) { return k != nullptr ? k->portid : 0; }

extern "C" ssize_t norv_sim_kernel_send_raw(norv_sim_kernel *k, const void *msg, size_t len) {
    if (k == nullptr || (msg == nullptr && len != 0)) {
        errno = EINVAL;
        return -1;
    }
    struct sockaddr_nl dst {};
    dst.nl_family = AF_NETLINK;
    dst.nl_groups = 1;
    return sendto(k->fd.get(), msg, len, 0, reinterpret_cast<struct sockaddr *>(&dst), sizeof dst);
}

extern "C" int norv_sim_kernel_send(norv_sim_kernel *k, const char *action, const char *devpath,
                                    const char *subsystem, const char *const *keys) {
    if (k == nullptr || action == nullptr || devpath == nullptr || subsystem == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string msg;
    auto add = [&msg](const std::string &s) {
        msg += s;
        msg.push_back('\0');
    };
    add(std::string(action) + "@" + devpath);
    add(std::string("ACTION=") + action);
    add(std::string("DEVPATH=") + devpath);
    add(std::string("SUBSYSTEM=") + subsystem);
    add("SEQNUM=" + std::to_string(g_seqnum.fetch_add(1) + 1));
    for (const char *const *key = keys; key != nullptr && *key != nullptr; ++key) add(*key);
    if (msg.size() > kUeventBufferSize) {
        errno = ENOMEM;
        return -1;
    }
    ssize_t n = norv_sim_kernel_send_raw(k, msg.data(), msg.size());
    return n == static_cast<ssize_t>(msg.size()) ? 0 : -1;
}
