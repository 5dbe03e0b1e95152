// SPDX-License-Identifier: BSD-2-Clause
// The uevent sockets of this network namespace as the kernel lists them in
// /proc/net/netlink: who has bound, who has joined the kernel's group, and
// what waits in each queue. The sandbox has a network namespace of its own,
// so these are the daemon's, the simulated kernel's and the tests' sockets.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "norv_sim_platform.h"

namespace {

constexpr int kNetlinkKobjectUevent = 15;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

extern "C" int norv_sim_uevent_sockets(norv_sim_uevent_socket *out, int max) {
    std::unique_ptr<std::FILE, FileCloser> netlink(std::fopen("/proc/net/netlink", "re"));
    if (!netlink) return -1;
    char line[512];
    if (std::fgets(line, sizeof line, netlink.get()) == nullptr) return -1;  // the header
    int count = 0;
    // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode: the protocol, the
    // port id, the groups in hex, the bytes queued for receiving, the inode.
    unsigned long long sk = 0, portid = 0;
    int protocol = -1;
    unsigned long groups = 0, inode = 0;
    long rmem = 0;
    while (std::fgets(line, sizeof line, netlink.get()) != nullptr) {
        if (std::sscanf(line, "%llx %d %llu %lx %ld %*d %*d %*d %*u %lu", &sk, &protocol, &portid, &groups, &rmem,
                        &inode) != 6 ||
            protocol != kNetlinkKobjectUevent)
            continue;
        if (count < max) out[count] = {static_cast<uint32_t>(portid), static_cast<uint32_t>(groups), rmem, inode};
        ++count;
    }
    return count;
}

namespace {

constexpr int kMaxSockets = 64;

bool joined_kernel_group(const norv_sim_uevent_socket &socket) { return (socket.groups & 1u) != 0; }

}  // namespace

extern "C" int norv_sim_uevent_listening(uint32_t portid, long *queued) {
    norv_sim_uevent_socket sockets[kMaxSockets];
    const int count = norv_sim_uevent_sockets(sockets, kMaxSockets);
    for (int i = 0; i < count && i < kMaxSockets; ++i) {
        if (sockets[i].portid != portid) continue;
        if (queued != nullptr) *queued = sockets[i].queued;
        return joined_kernel_group(sockets[i]);
    }
    if (queued != nullptr) *queued = -1;
    return 0;
}

extern "C" uint32_t norv_sim_uevent_listener(uint32_t except) {
    norv_sim_uevent_socket sockets[kMaxSockets];
    const int count = norv_sim_uevent_sockets(sockets, kMaxSockets);
    for (int i = 0; i < count && i < kMaxSockets; ++i)
        if (sockets[i].portid != 0 && sockets[i].portid != except && joined_kernel_group(sockets[i]))
            return sockets[i].portid;
    return 0;
}

namespace {

// Whether process `pid` holds the socket of inode `inode` ("socket:[<inode>]").
bool holds_socket(pid_t pid, unsigned long inode) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    while (!found) {
        const dirent *entry = readdir(d);
        if (entry == nullptr) break;
        char target[64];
        const ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target);
        found = n == static_cast<ssize_t>(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0;
    }
    closedir(d);
    return found;
}

}  // namespace

extern "C" uint32_t norv_sim_uevent_portid_of(pid_t pid) {
    norv_sim_uevent_socket sockets[kMaxSockets];
    const int count = norv_sim_uevent_sockets(sockets, kMaxSockets);
    for (int i = 0; i < count && i < kMaxSockets; ++i)
        if (sockets[i].portid != 0 && holds_socket(pid, sockets[i].inode)) return sockets[i].portid;
    return 0;
}
