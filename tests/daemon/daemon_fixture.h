/* SPDX-License-Identifier: BSD-2-Clause */
// The real norv_secvid_daemon on the simulated platform: a fixture that
// starts it in the sandbox with the simulated TEE, talks to it as the kernel
// and the VPU driver do, and checks after every test that it holds no
// buffer, exits 0 on SIGTERM and leaves nothing live in the TEE.
//
// The daemon's standard output is a pipe, so it would be fully buffered; the
// simulator's preload makes it line-buffered (NORV_SIM_STDOUT_LINEBUF=1, as
// `stdbuf -oL` does under systemd) so that its lines can be read while it
// runs. A cross build starts it behind the emulator (norv_sim_emulator.h).
#ifndef NORV_DAEMON_FIXTURE_H
#define NORV_DAEMON_FIXTURE_H

#include <stdint.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norv_sim_platform.h"
#include "norv_sim_tee.h"

namespace norv_test {

using Strings = std::vector<std::string>;

constexpr const char kVpuDevpath[] = "/devices/platform/norv-vpu";
// The device of the fixture's barrier requests (see settle()).
constexpr const char kBarrierDevpath[] = "/devices/norv-test/barrier";

// "KEY=value" entries of each request kind.
Strings firmwareKeys(const std::string &name, int cores = 2);
Strings memoryKeys(const std::string &size, const std::string &region);
Strings hardwareKeys();

// Whether the uevent socket with this port id has joined the kernel's
// multicast group, so that it receives uevents.
bool ueventSocketListening(uint32_t portid);
// A copy of the uevent socket of process `pid` (pidfd_getfd), or -1;
// `number`, when not null, gets its descriptor number in that process.
int daemonUeventSocket(pid_t pid, int *number = nullptr);

int32_t int32At(const norv_sim_reply &reply, size_t offset);
// The size of a heap buffer of `bytes`: whole pages of this machine.
uint64_t pageRounded(uint64_t bytes);
std::vector<std::string> splitLines(const std::string &text);
size_t countPrefix(const Strings &lines, const std::string &prefix);
// Lines that contain `text`.
size_t countContaining(const Strings &lines, const std::string &text);
// Index of the first line that contains `text`, or lines.size().
size_t indexOf(const Strings &lines, const std::string &text);
// The daemon's own lines, "[NORV_SECVID_DAEMON] <function> <line>: <text>".
Strings daemonLines(const Strings &lines);
bool isDaemonLine(const std::string &line, const std::string &function, const std::string &text);
bool hasDaemonLine(const Strings &lines, const std::string &function, const std::string &text);

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the daemon, with "NAME=value" entries added to its environment,
    // and waits until its uevent socket receives the kernel's multicasts.
    void startDaemon(const Strings &env = {});
    // Starts any command line as the daemon process (same environment).
    void startCommand(const Strings &argv, const Strings &env = {});
    // Waits until the daemon process's uevent socket receives the kernel's multicasts.
    void waitUntilListening();
    // The daemon's command line for a program that starts it (strace),
    // behind the emulator in a cross build.
    static Strings daemonCommand();
    // Shell words that replace the shell by the daemon, with the preload
    // (which the launcher does not give a build machine's shell in a cross
    // build).
    static std::string shellExecDaemon();
    // The LD_PRELOAD value that the daemon runs with.
    static std::string daemonPreload();
    // The daemon's command line with the failure shim (failure_shim.cpp)
    // preloaded too and `env` ("NAME=value") in its environment; native
    // builds only (the shim is a library of the build machine).
    static Strings daemonWithFailureShim(const Strings &env);
    // Whether the daemon runs behind an emulator (a cross build).
    static bool daemonEmulated();
    pid_t daemonPid() const;
    // The port id of the daemon's uevent socket (the kernel chooses it).
    uint32_t daemonPortid() const;
    // For a daemon started under another program: waits until a process
    // below the launched one has a uevent socket that receives the kernel's
    // multicasts, and returns that process's pid.
    pid_t waitForListener();

    // Uevents as the kernel sends them: "<action>@<devpath>", ACTION,
    // DEVPATH, SUBSYSTEM, SEQNUM, then `keys`.
    void sendUevent(const std::string &action, const std::string &devpath, const Strings &keys);
    void sendRequest(const Strings &keys, const std::string &devpath = kVpuDevpath)
    {
        sendUevent("add", devpath, keys);
    }
    // Raw bytes on the kernel's multicast group.
    void sendRaw(const std::string &bytes);

    // Sends a hardware request to a device of its own and waits for its
    // reply: every message sent before has then been handled completely.
    // Each test sees exactly one such barrier session: stopDaemon settles
    // unless the test did so after its last message.
    void settle();
    // Next reply of `device` within `timeout_ms`; false when none came.
    bool nextReply(norv_sim_vpu *device, norv_sim_reply *reply, int timeout_ms = 10000);
    // After settle(): true when `device` got no reply.
    bool noReply(norv_sim_vpu *device);

    // Dma-buf descriptors that the daemon holds (after settle(), 0).
    int daemonDmabufs();

    // SIGTERM (or `signal`), then the checks that every test ends with:
    // exit status 0, nothing live and no fault in the TEE trace. Returns the
    // daemon's whole output.
    std::string stopDaemon(int signal = SIGTERM);
    // The same checks for a daemon that has exited with wait status `status`.
    std::string expectCleanExit(int status);
    // Waits for the daemon to exit by itself; returns the wait status (-1 on time-out).
    int waitExit(int timeout_ms = 10000);

    // Output lines so far (all of them once the daemon has exited).
    Strings outputLines(int wait_ms = 0);
    Strings traceLines() const;
    // Number of sessions the TEE saw opened successfully.
    size_t sessionsOpened() const;

    // Writes a firmware image of `payload` under /lib/firmware/<name>.
    void installFirmware(const std::string &name, const std::string &payload, uint16_t major, uint16_t minor);
    // For a daemon started with NORV_SIM_TEE_GATE=<cmd>:<gate> (a FIFO):
    // waits until that TEE command waits at the gate, sends `signal` to the
    // daemon, then lets the command go on.
    void signalAtGate(const std::string &gate, int signal);

    norv_sim_kernel *kernel_ = nullptr;
    norv_sim_vpu *vpu_ = nullptr;
    norv_sim_vpu *barrier_ = nullptr;
    norv_sim_process *daemon_ = nullptr;
    std::string tracePath_;
    bool stopped_ = false;
    bool settled_ = false;
    std::string output_;
};

}  // namespace norv_test

#endif
