// SPDX-License-Identifier: BSD-2-Clause
// Uevents as a listener with the preload sees them: the simulated kernel's
// multicasts carry the kernel's source, everything else its real one.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim_kernel_fixture.h"

namespace {

struct ProcessDeleter {
    void operator()(norv_sim_process *p) const { norv_sim_process_destroy(p); }
};
using Process = std::unique_ptr<norv_sim_process, ProcessDeleter>;
struct KernelDeleter {
    void operator()(norv_sim_kernel *k) const { norv_sim_kernel_close(k); }
};
using Kernel = std::unique_ptr<norv_sim_kernel, KernelDeleter>;

std::string line_of(norv_sim_process *p) {
    char buf[4096];
    return norv_sim_process_read_line(p, buf, sizeof buf, 10000) == 1 ? buf : "<none>";
}

class Uevents : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_.reset(norv_sim_kernel_open());
        ASSERT_TRUE(kernel_);
        ASSERT_NE(norv_sim_kernel_portid(kernel_.get()), 0u);
    }
    // A listener that receives `count` datagrams; returns its port id.
    uint32_t listen(int count, const norv_sim_kernel *told) {
        const std::string n = std::to_string(count);
        const char *argv[] = {NORV_SIM_KERNEL_PROBE, "listen", n.c_str(), nullptr};
        listener_.reset(norv_sim_process_start(argv, nullptr, told));
        EXPECT_TRUE(listener_);
        if (!listener_) return 0;
        unsigned port = 0;
        std::string ready = line_of(listener_.get());
        EXPECT_EQ(std::sscanf(ready.c_str(), "ready %u", &port), 1) << ready;
        return port;
    }
    std::string next() { return line_of(listener_.get()); }

    Kernel kernel_;
    Process listener_;
};

TEST_F(Uevents, SimulatedKernelLooksLikeTheKernel) {
    listen(1, kernel_.get());
    const char *keys[] = {"TYPE=memory", "SIZE=4096", nullptr};
    ASSERT_EQ(norv_sim_kernel_send(kernel_.get(), "add", "/devices/platform/vpu", "vpu", keys), 0);
    const std::string got = next();
    EXPECT_EQ(got.rfind("from=0 groups=1 cred=0,0,0 msg=add@/devices/platform/vpu|ACTION=add|"
                        "DEVPATH=/devices/platform/vpu|SUBSYSTEM=vpu|SEQNUM=",
                        0),
              0u)
        << got;
    EXPECT_NE(got.find("|TYPE=memory|SIZE=4096|"), std::string::npos) << "last NUL counted: " << got;
    EXPECT_EQ(WEXITSTATUS(norv_sim_process_wait(listener_.get(), 10000)), 0);
}

TEST_F(Uevents, OnlyTheNamedKernelPortIsRewritten) {
    // A listener that was not told the port id sees the sender as it is.
    listen(2, nullptr);
    const std::string self = "cred=" + std::to_string(getpid()) + ",0,0";
    ASSERT_EQ(norv_sim_kernel_send_raw(kernel_.get(), "x", 1), 1);
    EXPECT_EQ(next(), "from=" + std::to_string(norv_sim_kernel_portid(kernel_.get())) + " groups=1 " + self + " msg=x");

    // Told the port id of one kernel, a multicast from another socket stays.
    Kernel other(norv_sim_kernel_open());
    ASSERT_TRUE(other);
    listener_.reset();
    listen(1, kernel_.get());
    ASSERT_EQ(norv_sim_kernel_send_raw(other.get(), "y", 1), 1);
    EXPECT_EQ(next(), "from=" + std::to_string(norv_sim_kernel_portid(other.get())) + " groups=1 " + self + " msg=y");
}

TEST_F(Uevents, ForgedUnicastShowsItsRealSender) {
    const uint32_t port = listen(3, kernel_.get());
    ASSERT_NE(port, 0u);
    const std::string self = std::to_string(getpid());
    ASSERT_EQ(norv_sim_forge_unicast(port, "add@/x", 7, 0, -1), 7);
    std::string got = next();
    EXPECT_EQ(got.find("from=0 "), std::string::npos) << got;
    EXPECT_NE(got.find(" groups=0 cred=" + self + ",0,0 msg=add@/x|"), std::string::npos) << got;

    // Explicit credentials are the sender's own; the kernel refuses others.
    ASSERT_EQ(norv_sim_forge_unicast(port, "add@/y", 7, 1, -1), 7);
    got = next();
    EXPECT_NE(got.find(" groups=0 cred=" + self + ",0,0 msg=add@/y|"), std::string::npos) << got;

    // Sending to a port id needs CAP_NET_ADMIN over the network namespace:
    // an ordinary uid is refused by the kernel itself.
    if (norv_sim_sandbox_can_setuid()) {
        errno = 0;
        EXPECT_EQ(norv_sim_forge_unicast(port, "add@/z", 7, 1, 1000), -1);
        EXPECT_EQ(errno, EPERM);
    }
    ASSERT_EQ(norv_sim_forge_unicast(port, "z", 1, 0, 0), 1) << "uid 0 from a child process";
    got = next();
    EXPECT_NE(got.find(" groups=0 cred="), std::string::npos) << got;
    EXPECT_EQ(got.find(" cred=" + self + ","), std::string::npos) << "sent by the child: " << got;
}

TEST(KernelSend, RefusesWhatTheKernelCannotBuild) {
    Kernel k(norv_sim_kernel_open());
    ASSERT_TRUE(k);
    const std::string big = "FIRMWARE=" + std::string(2100, 'f');
    const char *keys[] = {big.c_str(), nullptr};
    errno = 0;
    EXPECT_EQ(norv_sim_kernel_send(k.get(), "add", "/devices/x", "vpu", keys), -1);
    EXPECT_EQ(errno, ENOMEM) << "a uevent is built in 2048 bytes";
}

}  // namespace
