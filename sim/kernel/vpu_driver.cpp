// SPDX-License-Identifier: BSD-2-Clause
// The simulated VPU kernel driver: a device folder /sys<devpath> with the
// attributes firmware, memory and hardware, and a thread that plays store().
//
// The preload in the writing process turns each write() on an attribute into
// one connection to this driver's socket (protocol in sysfs_control.h). The
// thread answers at once, so the writer never waits for the test: it takes
// the buffer that the reply names (the driver's own hold, which outlives the
// writer's close), stores the accepted bytes as the attribute's contents, and
// queues the store for norv_sim_vpu_wait_reply.
//
// The attribute files are opened with raw system calls, so that this
// process's own preload does not treat the driver's writes as stores.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs_util.h"
#include "norv_sim_platform.h"
#include "sysfs_control.h"
#include "unique_fd.h"

using norv_sim::AttrMode;
using norv::UniqueFd;

namespace {

std::atomic<unsigned> g_device_counter{0};

struct AttrConfig {
    AttrMode mode = AttrMode::present;
    long accept = -1;
    int error = 0;
};

bool valid_devpath(const char *devpath) {
    if (devpath == nullptr || devpath[0] != '/') return false;
    const std::string p = devpath;
    size_t start = 1;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part == norv_sim::kControlDir) return false;
        start = end + 1;
    }
    return true;
}

// The contents a store leaves in the attribute file.
void put_contents(const std::string &path, const unsigned char *bytes, size_t len) {
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd < 0) return;
    size_t done = 0;
    while (done < len) {
        ssize_t n = syscall(SYS_pwrite64, fd, bytes + done, len - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    syscall(SYS_close, fd);
}

void make_attr_file(const std::string &path) {
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd >= 0) syscall(SYS_close, fd);
}

}  // namespace

struct norv_sim_vpu {
    std::string dir;  // "/sys" + the device path
    std::string socket_name;
    UniqueFd listener;
    UniqueFd stop;  // eventfd
    std::thread thread;

    std::mutex lock;
    std::condition_variable arrived;
    AttrConfig attrs[norv_sim::kAttrCount];
    std::deque<norv_sim_reply> replies;

    std::string attr_path(int attr) const { return dir + "/" + norv_sim::attr_name(attr); }
    std::string control_dir() const { return dir + "/" + norv_sim::kControlDir; }

    // Rewritten whole and renamed into place: an open in another process
    // never reads half a file.
    bool publish_control() {
        norv_sim::DeviceControl ctl{};
        std::snprintf(ctl.socket, sizeof ctl.socket, "%s", socket_name.c_str());
        for (int i = 0; i < norv_sim::kAttrCount; ++i) ctl.modes[i] = attrs[i].mode;
        char text[norv_sim::kControlMax];
        size_t len = norv_sim::control_format(ctl, text, sizeof text);
        const std::string final_path = control_dir() + "/" + norv_sim::kControlFile;
        const std::string tmp = final_path + ".new";
        return len != 0 && norv_sim::write_file(tmp, text, len) && rename(tmp.c_str(), final_path.c_str()) == 0;
    }

    void serve();
    void handle(int conn);
};

void norv_sim_vpu::serve() {
    for (;;) {
        struct pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.valid()) handle(conn.get());
    }
}

void norv_sim_vpu::handle(int conn) {
    std::vector<unsigned char> buf(sizeof(norv_sim::StoreHeader) + 65536);
    union {
        struct cmsghdr align;
        char space[CMSG_SPACE(sizeof(int))];
    } cbuf{};
    struct iovec iov = {buf.data(), buf.size()};
    struct msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = cbuf.space;
    msg.msg_controllen = sizeof cbuf.space;
    ssize_t n = recvmsg(conn, &msg, MSG_CMSG_CLOEXEC);

    UniqueFd held;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            held.reset(fd);
        }
    }
    norv_sim::StoreHeader hdr;
    if (n < static_cast<ssize_t>(sizeof hdr)) return;
    std::memcpy(&hdr, buf.data(), sizeof hdr);
    const size_t avail = static_cast<size_t>(n) - sizeof hdr;
    if (hdr.magic != norv_sim::kStoreMagic || hdr.attr >= norv_sim::kAttrCount || hdr.len != avail) return;
    const unsigned char *bytes = buf.data() + sizeof hdr;

    norv_sim_reply reply{};
    reply.attr = static_cast<norv_sim_vpu_attr>(hdr.attr);
    reply.offered = static_cast<size_t>(hdr.offered);
    reply.held_fd = -1;
    {
        std::lock_guard<std::mutex> g(lock);
        const AttrConfig &cfg = attrs[hdr.attr];
        if (cfg.error != 0) {
            reply.result = -cfg.error;
        } else {
            size_t accepted = hdr.len;
            if (cfg.accept >= 0 && static_cast<size_t>(cfg.accept) < accepted) accepted = static_cast<size_t>(cfg.accept);
            reply.result = static_cast<int>(accepted);
            reply.len = accepted;
            std::memcpy(reply.bytes, bytes, accepted < sizeof reply.bytes ? accepted : sizeof reply.bytes);
        }
    }
    if (reply.result >= 0) put_contents(attr_path(static_cast<int>(hdr.attr)), bytes, reply.len);
    // The driver looks the buffer up only when it took the whole number, and
    // dma_buf_get() takes nothing but a DMA-BUF (/dev/null, a socket or a
    // plain memfd gives no hold).
    if (reply.result >= 4 && held.valid() && norv_sim_dmabuf_identify(held.get(), nullptr) == 0)
        reply.held_fd = held.release();

    int32_t answer = reply.result;
    {
        // Queued before the writer hears back, so a test that sees write()
        // return finds the store already waiting.
        std::lock_guard<std::mutex> g(lock);
        replies.push_back(reply);
    }
    arrived.notify_all();
    (void)!send(conn, &answer, sizeof answer, MSG_NOSIGNAL);
}

extern "C" norv_sim_vpu *norv_sim_vpu_create(const char *devpath) {
    if (!valid_devpath(devpath)) {
        errno = EINVAL;
        return nullptr;
    }
    std::unique_ptr<norv_sim_vpu> dev(new (std::nothrow) norv_sim_vpu);
    if (!dev) return nullptr;
    dev->dir = std::string("/sys") + devpath;
    dev->socket_name = "norv-sim-vpu:" + std::to_string(getpid()) + ":" + std::to_string(++g_device_counter);
    struct stat st;
    if (stat(dev->control_dir().c_str(), &st) == 0) {
        errno = EEXIST;  // one driver per device
        return nullptr;
    }
    if (!norv_sim::make_dirs(dev->control_dir())) return nullptr;
    for (int i = 0; i < norv_sim::kAttrCount; ++i) make_attr_file(dev->attr_path(i));
    auto undo = [&dev] {
        int err = errno;
        for (int i = 0; i < norv_sim::kAttrCount; ++i) unlink(dev->attr_path(i).c_str());
        norv_sim::remove_tree(dev->control_dir());
        rmdir(dev->dir.c_str());
        errno = err;
        return nullptr;
    };

    dev->listener.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, dev->socket_name.data(), dev->socket_name.size());
    socklen_t alen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + dev->socket_name.size());
    if (!dev->listener.valid() || bind(dev->listener.get(), reinterpret_cast<struct sockaddr *>(&addr), alen) != 0 ||
        listen(dev->listener.get(), 64) != 0)
        return undo();
    dev->stop.reset(eventfd(0, EFD_CLOEXEC));
    if (!dev->stop.valid() || !dev->publish_control()) return undo();
    norv_sim_vpu *raw = dev.get();
    dev->thread = std::thread([raw] { raw->serve(); });
    return dev.release();
}

extern "C" void norv_sim_vpu_destroy(norv_sim_vpu *dev) {
    if (dev == nullptr) return;
    uint64_t one = 1;
    (void)!write(dev->stop.get(), &one, sizeof one);
    if (dev->thread.joinable()) dev->thread.join();
    for (const norv_sim_reply &r : dev->replies)
        if (r.held_fd >= 0) close(r.held_fd);
    // Only what this device made; parent folders may hold other devices.
    for (int i = 0; i < norv_sim::kAttrCount; ++i) unlink(dev->attr_path(i).c_str());
    norv_sim::remove_tree(dev->control_dir());
    rmdir(dev->dir.c_str());
    delete dev;
}

extern "C" int norv_sim_vpu_set_attr(norv_sim_vpu *dev, norv_sim_vpu_attr attr, norv_sim_attr_mode mode) {
    const int i = static_cast<int>(attr);
    if (dev == nullptr || norv_sim::attr_name(i) == nullptr) {
        errno = EINVAL;
        return -1;
    }
    AttrMode m;
    switch (mode) {
    case NORV_SIM_ATTR_PRESENT: m = AttrMode::present; break;
    case NORV_SIM_ATTR_ABSENT: m = AttrMode::absent; break;
    case NORV_SIM_ATTR_REFUSE_OPEN: m = AttrMode::refuse; break;
    default: errno = EINVAL; return -1;
    }
    std::lock_guard<std::mutex> g(dev->lock);
    dev->attrs[i].mode = m;
    if (m == AttrMode::absent) unlink(dev->attr_path(i).c_str());
    else make_attr_file(dev->attr_path(i));
    return dev->publish_control() ? 0 : -1;
}

extern "C" int norv_sim_vpu_set_accept(norv_sim_vpu *dev, norv_sim_vpu_attr attr, long n) {
    const int i = static_cast<int>(attr);
    if (dev == nullptr || norv_sim::attr_name(i) == nullptr || n < -1) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(dev->lock);
    dev->attrs[i].accept = n;
    return 0;
}

extern "C" int norv_sim_vpu_set_store_error(norv_sim_vpu *dev, norv_sim_vpu_attr attr, int err) {
    const int i = static_cast<int>(attr);
    if (dev == nullptr || norv_sim::attr_name(i) == nullptr || err < 0) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(dev->lock);
    dev->attrs[i].error = err;
    return 0;
}

extern "C" int norv_sim_vpu_wait_reply(norv_sim_vpu *dev, int timeout_ms, norv_sim_reply *out) {
    if (dev == nullptr || out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::unique_lock<std::mutex> g(dev->lock);
    if (!dev->arrived.wait_for(g, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                               [dev] { return !dev->replies.empty(); }))
        return 0;
    *out = dev->replies.front();
    dev->replies.pop_front();
    return 1;
}
