// SPDX-License-Identifier: BSD-2-Clause
// The daemon's frame with the real binary: start and stop, one session per
// message, which datagrams are heard at all, and the receive queues.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon_fixture.h"
#include "unique_fd.h"

namespace norv_test {
namespace {

using namespace std::string_literals;

const std::string kVpu = kVpuDevpath;

// The kernel's form of a memory request for the VPU device, as raw bytes.
std::string memoryRequestBytes()
{
    return "add@" + kVpu + "\0ACTION=add\0DEVPATH="s + kVpu +
           "\0SUBSYSTEM=platform\0SEQNUM=1\0TYPE=memory\0SIZE=4096\0REGION=2\0"s;
}

using norv::UniqueFd;

int socketOption(int fd, int option)
{
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return value;
}

// Bytes waiting in the receive queue of the uevent socket with this port id
// (-1 when there is none).
long queuedBytes(uint32_t portid)
{
    long queued = -1;
    norv_sim_uevent_listening(portid, &queued);
    return queued;
}

// SIGSTOP takes effect asynchronously; a storm must find the daemon stopped.
void stopAndWait(norv_sim_process *process)
{
    ASSERT_EQ(norv_sim_process_signal(process, SIGSTOP), 0);
    const std::string stat = "/proc/" + std::to_string(norv_sim_process_pid(process)) + "/stat";
    for (int i = 0;; ++i) {
        std::ifstream in(stat);
        std::string pid, comm, state;
        in >> pid >> comm >> state;
        if (state == "T")
            return;
        ASSERT_TRUE(state != "" && state != "Z") << "the daemon is gone";
        ASSERT_LT(i, 30000) << "the daemon never stopped";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

long procValue(const char *path)
{
    std::ifstream in(path);
    long v = -1;
    in >> v;
    return v;
}

// ---- Start and stop ---------------------------------------------------------

struct SignalCase {
    const char *name;
    std::vector<int> signals;
};
void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class IdleStop : public DaemonTest, public ::testing::WithParamInterface<SignalCase> {};

// An idle daemon ends on SIGINT or SIGTERM with status 0 and no log line; a
// second signal while it stops changes nothing.
TEST_P(IdleStop, ExitsZeroSilently)
{
    startDaemon();
    const std::vector<int> &signals = GetParam().signals;
    ASSERT_EQ(norv_sim_process_signal(daemon_, signals[0]), 0);
    // A later signal may find the daemon gone already (ESRCH): an idle one stops fast.
    for (size_t i = 1; i < signals.size(); ++i)
        ASSERT_TRUE(norv_sim_process_signal(daemon_, signals[i]) == 0 || errno == ESRCH) << strerror(errno);
    expectCleanExit(waitExit());
    EXPECT_EQ(outputLines(), Strings{});
    EXPECT_EQ(sessionsOpened(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, IdleStop,
                         ::testing::Values(SignalCase{"sigterm", {SIGTERM}}, SignalCase{"sigint", {SIGINT}},
                                           SignalCase{"sigterm_twice", {SIGTERM, SIGTERM}},
                                           SignalCase{"sigint_then_sigterm", {SIGINT, SIGTERM}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Whether the main thread blocks exactly SIGINT and SIGTERM: the daemon's
// own mask. Other moments show other masks (none before main, all of them
// while a thread is being created).
bool stopSignalsBlocked(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16) == ((1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)));
    }
    return false;
}

// A signal during start-up, as soon as the stop signals are blocked (main is
// then creating the monitor or waiting for its start signal, or the monitor
// is opening its socket): the daemon still starts its monitor, tears down
// and exits 0 without a line.
TEST_F(DaemonTest, SignalDuringStartUp)
{
    if (daemonEmulated())
        GTEST_SKIP() << "/proc shows the emulator's signal mask, not the daemon's, "
                        "so the moment the daemon blocks the stop signals cannot be seen";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        startCommand({NORV_SECVID_DAEMON_PATH});
        while (!stopSignalsBlocked(daemonPid()))
            ASSERT_EQ(norv_sim_process_wait(daemon_, 0), -1) << "the daemon exited early";
        ASSERT_EQ(norv_sim_process_signal(daemon_, round % 2 ? SIGINT : SIGTERM), 0);
        expectCleanExit(waitExit());
        EXPECT_EQ(outputLines(), Strings{});
        norv_sim_process_destroy(daemon_);
        daemon_ = nullptr;
        stopped_ = false;
    }
}

// The failures that end the monitor end the daemon with exit status 1 and
// one line, for the service manager to restart it; main does not hang,
// since the monitor posted its start signal first.
struct MonitorFailureCase {
    const char *name;
    Strings env;  // for the failure shim
    Strings lines;  // "<function>: <text>"
};
void PrintTo(const MonitorFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class MonitorFailure : public DaemonTest, public ::testing::WithParamInterface<MonitorFailureCase> {};

TEST_P(MonitorFailure, ExitsOneWithALine)
{
    if (daemonEmulated())
        GTEST_SKIP() << "the shim is a library of the build machine";
    const MonitorFailureCase &c = GetParam();
    startCommand(daemonWithFailureShim(c.env));
    const int status = waitExit();
    const Strings lines = outputLines(200);
    stopped_ = true;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t colon = c.lines[i].find(": ");
        EXPECT_TRUE(isDaemonLine(lines[i], c.lines[i].substr(0, colon), c.lines[i].substr(colon + 2))) << lines[i];
    }
    const Strings trace = traceLines();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "exit contexts=0 sessions=0 shms=0 faults=0");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MonitorFailure,
    ::testing::Values(
        // The specified line, then its cause.
        MonitorFailureCase{"socket",
                           {"NORV_TEST_SOCKET_ERRNO=97"},
                           {"monitorUevent: Failed to open uevent socket.",
                            "monitorUevent: Cause: Address family not supported by protocol."}},
        MonitorFailureCase{"signal_descriptor",
                           {"NORV_TEST_SIGNALFD_ERRNO=24"},
                           {"monitorUevent: Failed to open signal descriptor: Too many open files."}},
        // "/" always exists: from the start, every operator new of the
        // buffer's size fails (the simulated TEE allocates at exit).
        MonitorFailureCase{"message_buffer",
                           {"NORV_TEST_NEW_FAILS=/", "NORV_TEST_NEW_FAILS_ABOVE=65535"},
                           {"monitorUevent: Failed to allocate message buffer."}},
        MonitorFailureCase{"wait",
                           {"NORV_TEST_POLL_ERRNO=12"},
                           {"receiveUevents: Failed to wait for uevents: Cannot allocate memory."}}),
    [](const auto &info) { return std::string(info.param.name); });

// Another user holds the port id that the daemon's pid would be: the
// daemon does not ask for it, so it starts and serves all the same.
TEST_F(DaemonTest, SquattedPortIdStillServed)
{
    const std::string go = tracePath_ + ".go";
    startCommand({"/bin/sh", "-c",
                  "while [ ! -e '" + go + "' ]; do sleep 0.01; done; " + shellExecDaemon()});
    const uint32_t pidPort = static_cast<uint32_t>(daemonPid());  // exec keeps the pid
    // The squatter: a process of another user where the sandbox has one, of
    // this user otherwise (port ids belong to no user).
    const int uid = norv_sim_sandbox_can_setuid() ? 65534 : -1;
    int ready[2], hold[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        close(ready[0]);
        close(hold[1]);
        char bound = 0;
        if (uid < 0 || (setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0)) {
            const int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_pid = pidPort;
            bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        }
        (void)!write(ready[1], &bound, 1);
        char c;
        (void)!read(hold[0], &c, 1);  // until the test closes its end
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    // Ends the squatter on every path out of the test.
    struct Squatter {
        pid_t pid;
        int hold;
        ~Squatter()
        {
            close(hold);
            waitpid(pid, nullptr, 0);
        }
    } const release{squatter, hold[1]};
    char bound = 0;
    ASSERT_EQ(read(ready[0], &bound, 1), 1);
    close(ready[0]);
    EXPECT_EQ(bound, 1) << "the squatter could not bind port id " << pidPort;

    std::ofstream(go).put('\n');
    waitUntilListening();
    unlink(go.c_str());
    EXPECT_NE(daemonPortid(), pidPort);
    sendRequest(memoryKeys("4096", "2"));
    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply)) << norv_sim_process_output(daemon_, 100);
    EXPECT_EQ(reply.attr, NORV_SIM_ATTR_MEMORY);
    if (reply.held_fd >= 0)
        close(reply.held_fd);
    stopDaemon();
    EXPECT_EQ(daemonLines(outputLines()), Strings{});
}

// -h, --help and --version answer and exit 0 without starting; anything else
// is a usage line on standard error and exit status 2.
struct ArgumentsCase {
    const char *name;
    std::string arguments;
    const char *stream;  // the one kept: "stdout" or "stderr"
    int status;
    std::string firstLine;
};
void PrintTo(const ArgumentsCase &c, std::ostream *os)
{
    *os << c.name;
}

class Arguments : public DaemonTest, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(Arguments, AnsweredWithoutStarting)
{
    const ArgumentsCase &c = GetParam();
    const std::string keep = c.stream == std::string("stdout") ? " 2>/dev/null" : " 2>&1 >/dev/null";
    startCommand({"/bin/sh", "-c", shellExecDaemon() + " " + c.arguments + keep});
    const int status = waitExit();
    const Strings lines = outputLines(200);
    stopped_ = true;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.firstLine);
    EXPECT_EQ(sessionsOpened(), 0u);
}

const std::string kUsage = "usage: norv_secvid_daemon [-h | --help | --version]";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    ::testing::Values(ArgumentsCase{"version", "--version", "stdout", 0, "norv_secvid_daemon " NORV_SECVID_VERSION},
                      ArgumentsCase{"help", "--help", "stdout", 0, kUsage},
                      ArgumentsCase{"h", "-h", "stdout", 0, kUsage},
                      ArgumentsCase{"h_and_more", "-h --version", "stderr", 2, kUsage},
                      ArgumentsCase{"unknown_option", "-x", "stderr", 2, kUsage},
                      ArgumentsCase{"operand", "start", "stderr", 2, kUsage},
                      ArgumentsCase{"version_and_more", "--version --help", "stderr", 2, kUsage},
                      ArgumentsCase{"empty_argument", "''", "stderr", 2, kUsage}),
    [](const auto &info) { return std::string(info.param.name); });

// Without a monitor thread the daemon says so and ends with status 255. A
// stack limit beyond any memory makes glibc's thread stack allocation fail.
TEST_F(DaemonTest, MonitorThreadThatCannotBeCreated)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot run with the address space layout of a huge stack limit";
#endif
    if (daemonEmulated())
        GTEST_SKIP() << "the emulator creates a thread of its own before the daemon runs, and that fails "
                        "first under the stack limit (glibc reads the limit when the program starts)";
    startCommand({"/bin/sh", "-c", "ulimit -s 4000000000 && " + shellExecDaemon()});
    const int status = waitExit();
    const Strings lines = outputLines(200);
    stopped_ = true;  // nothing to stop
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(isDaemonLine(lines[0], "main", "Failed to create input thread.")) << lines[0];
    const Strings trace = traceLines();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "exit contexts=0 sessions=0 shms=0 faults=0");
}

// No thread takes SIGINT or SIGTERM in a handler: every thread blocks them,
// and the daemon reads them from one signal descriptor of just those two.
// A handler could run on main, which is joining, or on the monitor, which
// may be in a TEE call, or between a test of the run flag and the wait.
TEST_F(DaemonTest, StopSignalsAreReadFromASignalDescriptor)
{
    if (daemonEmulated())
        GTEST_SKIP() << "the emulator's own threads and masks are in /proc instead";
    startDaemon();
    settle();  // the receive thread runs: every thread and descriptor is there
    const unsigned long long stop = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    const std::string proc = "/proc/" + std::to_string(daemonPid());
    std::vector<std::string> masks;
    for (const auto &fd : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error) != "anon_inode:[signalfd]")
            continue;
        std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("sigmask:", 0) == 0)
                masks.push_back(line.substr(line.find_first_not_of(" \t", 8)));
    }
    char wanted[17];
    snprintf(wanted, sizeof(wanted), "%016llx", stop);
    EXPECT_EQ(masks, std::vector<std::string>{wanted});
    size_t threads = 0;
    for (const auto &task : std::filesystem::directory_iterator(proc + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & stop, stop) << "thread " << task.path();
            }
        }
        ++threads;
    }
    // main, the monitor and the receive thread; a sanitizer's runtime may
    // have a thread of its own.
    EXPECT_GE(threads, 3u);
    stopDaemon();
}

// A daemon that inherits a thousand descriptors gets a socket above 1023,
// beyond select's descriptor set: it is served all the same.
TEST_F(DaemonTest, SocketAboveDescriptorSetSize)
{
    startCommand({"/bin/bash", "-c",
                  "ulimit -n 2048 && for fd in $(seq 3 1030); do eval \"exec $fd</dev/null\"; done && " +
                      shellExecDaemon()});
    const pid_t pid = waitForListener();
    ASSERT_GT(pid, 0);
    int number = -1;
    UniqueFd socketCopy(daemonUeventSocket(pid, &number));
    EXPECT_GT(number, 1023);
    settle();
    stopDaemon();
}

#ifdef NORV_SECVID_DAEMON_NOTIFIES
// READY=1 reaches the service manager only once the socket hears the
// kernel's uevents: a request raised right after it is not lost.
TEST_F(DaemonTest, ReadyOnceSubscribed)
{
    const std::string path = tracePath_ + ".notify";
    UniqueFd manager(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(manager.get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0) << strerror(errno);

    startCommand({NORV_SECVID_DAEMON_PATH}, {"NOTIFY_SOCKET=" + path});
    pollfd ready = {manager.get(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no notification";
    char message[64] = {};
    ASSERT_GT(recv(manager.get(), message, sizeof(message) - 1, 0), 0);
    EXPECT_STREQ(message, "READY=1");
    EXPECT_TRUE(ueventSocketListening(daemonPortid()));
    sendRequest(hardwareKeys());
    norv_sim_reply reply;
    EXPECT_TRUE(nextReply(vpu_, &reply));
    stopDaemon();
    unlink(path.c_str());
}
#endif

// ---- One session per message --------------------------------------------------

TEST_F(DaemonTest, ZeroByteDatagramOpensNoSession)
{
    startDaemon();
    if (norv_sim_kernel_send_raw(kernel_, "", 0) != 0)
        GTEST_SKIP() << "this kernel refuses to send empty netlink datagrams: " << strerror(errno);
    stopDaemon();
    EXPECT_EQ(sessionsOpened(), 1u);  // the barrier's
    EXPECT_EQ(daemonLines(outputLines()), Strings{});
}

struct MessageCase {
    const char *name;
    std::string bytes;
};
void PrintTo(const MessageCase &c, std::ostream *os)
{
    *os << c.name;
}

class NoRequest : public DaemonTest, public ::testing::WithParamInterface<MessageCase> {};

// Uevents that are no VPU request open no session and do nothing else: no
// command, no registration, no reply, no line.
TEST_P(NoRequest, NoSessionAndNothingElse)
{
    startDaemon();
    sendRaw(GetParam().bytes);
    settle();
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();
    const Strings trace = traceLines();
    EXPECT_EQ(sessionsOpened(), 1u);  // the barrier's
    EXPECT_EQ(countPrefix(trace, "close_session "), 1u);
    EXPECT_EQ(countPrefix(trace, "invoke "), 1u);  // the barrier's hardware request
    EXPECT_EQ(countPrefix(trace, "register "), 0u);
    EXPECT_EQ(daemonLines(outputLines()), Strings{});
}

INSTANTIATE_TEST_SUITE_P(
    Messages, NoRequest,
    ::testing::Values(
        MessageCase{"remove_uevent", "remove@" + kVpu + "\0ACTION=remove\0DEVPATH="s + kVpu +
                                         "\0SUBSYSTEM=platform\0SEQNUM=2\0TYPE=memory\0SIZE=4096\0"s},
        MessageCase{"unrelated_add", "add@/devices/virtual/net/lo\0ACTION=add\0DEVPATH=/devices/virtual/net/lo\0"
                                     "SUBSYSTEM=net\0SEQNUM=3\0INTERFACE=lo\0"s},
        MessageCase{"unknown_type", "add@" + kVpu + "\0ACTION=add\0DEVPATH="s + kVpu + "\0TYPE=video\0SIZE=4096\0"s},
        MessageCase{"no_action_entry", "add@" + kVpu + "\0DEVPATH="s + kVpu + "\0TYPE=memory\0SIZE=4096\0"s},
        MessageCase{"action_not_add", "add@" + kVpu + "\0ACTION=bind\0DEVPATH="s + kVpu + "\0TYPE=hardware\0"s},
        MessageCase{"change_uevent", "change@" + kVpu + "\0ACTION=change\0DEVPATH="s + kVpu + "\0TYPE=hardware\0"s},
        MessageCase{"two_bytes", "ad"s}),
    [](const auto &info) { return std::string(info.param.name); });

// Two messages that arrive together are handled one after the other, each
// with a session of its own.
TEST_F(DaemonTest, TwoMessagesInOrder)
{
    startDaemon();
    sendRequest(memoryKeys("4096", "2"));
    sendRequest(hardwareKeys());
    norv_sim_reply first, second;
    ASSERT_TRUE(nextReply(vpu_, &first));
    ASSERT_TRUE(nextReply(vpu_, &second));
    if (first.held_fd >= 0)
        close(first.held_fd);
    EXPECT_EQ(first.attr, NORV_SIM_ATTR_MEMORY);
    EXPECT_EQ(second.attr, NORV_SIM_ATTR_HARDWARE);
    stopDaemon();

    // open, close, open, close ...: never two sessions at once.
    int live = 0, maxLive = 0;
    for (const std::string &line : traceLines()) {
        if (line.rfind("open_session ", 0) == 0)
            maxLive = std::max(maxLive, ++live);
        else if (line.rfind("close_session ", 0) == 0)
            --live;
    }
    EXPECT_EQ(maxLive, 1);
    EXPECT_EQ(sessionsOpened(), 3u);
}

// While no session can be opened, each request gives one line and is
// dropped, and the daemon goes on receiving; other uevents do not notice.
TEST_F(DaemonTest, NoSessionDropsMessage)
{
    startDaemon({"NORV_SIM_TEE_FAIL=open_session=0xFFFF000C,2,3"});
    sendUevent("add", "/devices/virtual/net/veth0", {"INTERFACE=veth0"});
    for (int i = 0; i < 3; ++i)
        sendRaw(memoryRequestBytes());
    settle();  // the fourth message gets its session and is served
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();

    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 3u);
    for (const std::string &line : own)
        EXPECT_TRUE(isDaemonLine(line, "Uevent", "Failed to open secure video session.")) << line;
    EXPECT_EQ(countContaining(outputLines(), "OpenSession failed"), 3u);
    EXPECT_EQ(sessionsOpened(), 1u);
}

// A datagram longer than 65,536 bytes is handled as its first 65,536: here
// the cut falls inside "REGION=1", leaving an empty REGION (0, the protected
// heap), and the REGION=2 behind it is never seen.
TEST_F(DaemonTest, LongDatagramIsCut)
{
    std::string bytes = memoryRequestBytes();
    bytes.resize(bytes.size() - "REGION=2\0"s.size());  // this request carries its region at the cut
    const std::string region = "REGION=";
    const size_t padding = 65536 - region.size() - bytes.size() - "PAD=\0"s.size();
    bytes += "PAD=" + std::string(padding, 'p') + '\0';
    bytes += region;
    ASSERT_EQ(bytes.size(), 65536u);
    bytes += "1\0REGION=2\0"s + std::string(4000, 'q');

    startDaemon();
    sendRaw(bytes);
    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply));
    ASSERT_GE(reply.held_fd, 0);
    norv_sim_dmabuf_info info;
    ASSERT_EQ(norv_sim_dmabuf_identify(reply.held_fd, &info), 0);
    close(reply.held_fd);
    EXPECT_STREQ(info.heap, "vpu_protected");
    EXPECT_EQ(info.size, pageRounded(4096));
}

// ---- Only the kernel is heard -----------------------------------------------

enum class Forgery { UnicastRoot, UnicastRootWithCreds, UnicastOtherUid, UnicastOtherUidWithCreds, UserMulticast };

struct ForgeryCase {
    const char *name;
    Forgery kind;
};
void PrintTo(const ForgeryCase &c, std::ostream *os)
{
    *os << c.name;
}

class ForgedDatagram : public DaemonTest, public ::testing::WithParamInterface<ForgeryCase> {};

// A complete memory request from anyone but the kernel opens no session and
// changes nothing.
TEST_P(ForgedDatagram, OpensNoSession)
{
    const Forgery kind = GetParam().kind;
    if ((kind == Forgery::UnicastOtherUid || kind == Forgery::UnicastOtherUidWithCreds) &&
        !norv_sim_sandbox_can_setuid())
        GTEST_SKIP() << "other uids need real root";
    startDaemon();
    const std::string bytes = memoryRequestBytes();
    const uint32_t port = daemonPortid();
    switch (kind) {
    case Forgery::UnicastRoot:
        ASSERT_EQ(norv_sim_forge_unicast(port, bytes.data(), bytes.size(), 0, -1), (ssize_t)bytes.size());
        break;
    case Forgery::UnicastRootWithCreds:
        ASSERT_EQ(norv_sim_forge_unicast(port, bytes.data(), bytes.size(), 1, -1), (ssize_t)bytes.size());
        break;
    case Forgery::UnicastOtherUid:
    case Forgery::UnicastOtherUidWithCreds: {
        // Kernels that require CAP_NET_ADMIN for any send on this protocol
        // refuse the datagram already; either way it must not be heard.
        const int withCreds = kind == Forgery::UnicastOtherUidWithCreds;
        const ssize_t sent = norv_sim_forge_unicast(port, bytes.data(), bytes.size(), withCreds, 65534);
        if (sent < 0)
            ASSERT_EQ(errno, EPERM) << strerror(errno);
        else
            ASSERT_EQ(sent, (ssize_t)bytes.size());
        break;
    }
    case Forgery::UserMulticast: {
        // What udevd does on group 2, here on the kernel's own group 1.
        UniqueFd sender(socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT));
        sockaddr_nl self{};
        self.nl_family = AF_NETLINK;
        ASSERT_EQ(bind(sender.get(), reinterpret_cast<sockaddr *>(&self), sizeof(self)), 0);
        sockaddr_nl group{};
        group.nl_family = AF_NETLINK;
        group.nl_groups = 1;
        ASSERT_EQ(sendto(sender.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&group),
                         sizeof(group)),
                  (ssize_t)bytes.size())
            << strerror(errno);
        break;
    }
    }
    settle();
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();
    EXPECT_EQ(sessionsOpened(), 1u);  // the barrier's
    EXPECT_EQ(daemonLines(outputLines()), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Senders, ForgedDatagram,
                         ::testing::Values(ForgeryCase{"unicast_root", Forgery::UnicastRoot},
                                           ForgeryCase{"unicast_root_with_creds", Forgery::UnicastRootWithCreds},
                                           ForgeryCase{"unicast_other_uid", Forgery::UnicastOtherUid},
                                           ForgeryCase{"unicast_other_uid_with_creds",
                                                       Forgery::UnicastOtherUidWithCreds},
                                           ForgeryCase{"user_space_multicast", Forgery::UserMulticast}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Receive queue ------------------------------------------------------------

class ReceiveQueue : public DaemonTest {
protected:
    // The queue the daemon obtained; SO_RCVBUF alone is capped at rmem_max,
    // and SO_RCVBUFFORCE needs CAP_NET_ADMIN of the initial namespace.
    int daemonQueue()
    {
        UniqueFd socketCopy(daemonUeventSocket(daemonPid()));
        EXPECT_GE(socketCopy.get(), 0);
        EXPECT_EQ(socketOption(socketCopy.get(), SO_PASSCRED), 1);
        return socketOption(socketCopy.get(), SO_RCVBUF);
    }
};

// The storm of the evidence: uevents multicast on group 1 to a daemon that
// is not reading. A listener with the default queue loses most of them; the
// daemon handles every one.
TEST_F(ReceiveQueue, StormLosesNothing)
{
    startDaemon();
    const int queue = daemonQueue();
    const long wanted = std::min<long>(128l << 20, procValue("/proc/sys/net/core/rmem_max"));
    EXPECT_GE(queue, 2 * wanted) << "the daemon did not raise its receive queue";
    const long defaultQueue = procValue("/proc/sys/net/core/rmem_default");
    // A small uevent costs about 830 bytes of queue (256 fill the default
    // 212,992), so this many fit in the daemon's queue but not in the default.
    const int storm = static_cast<int>(std::min<long>(2000, queue / 1100));
    ASSERT_GT(storm, defaultQueue / 700) << "rmem_max too small to tell a raised queue from the default";

    UniqueFd control(socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;
    ASSERT_EQ(bind(control.get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);

    stopAndWait(daemon_);
    for (int i = 0; i < storm; ++i)
        sendRequest(hardwareKeys());  // each opens a session: the trace counts them
    ASSERT_EQ(norv_sim_process_signal(daemon_, SIGCONT), 0);

    int received = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(control.get(), buffer, sizeof(buffer), 0);
        if (n >= 0)
            ++received;
        else if (errno != ENOBUFS)
            break;
    }
    EXPECT_LT(received, storm) << "the storm did not overflow a default queue";

    stopDaemon();
    EXPECT_EQ(sessionsOpened(), static_cast<size_t>(storm) + 1);
    const Strings lines = outputLines();
    EXPECT_EQ(countContaining(lines, "overflowed"), 0u);
    // Beyond the daemon's own queue of waiting requests the kernel's holds
    // the rest: said once, and nothing is lost.
    EXPECT_EQ(countContaining(lines, "1024 requests wait: nothing more is received until one is handled."),
              storm > 1024 ? 1u : 0u);
}

// What waits in the queue is handled in its order of arrival, and a
// refused request's line keeps its place among the others' effects.
TEST_F(ReceiveQueue, WaitingMessagesKeepTheirOrder)
{
    installFirmware("vpu_fw.bin", std::string(5000, 'f'), 1, 2);
    startDaemon({"NORV_SIM_TEE_FAIL=invoke/2=0xFFFF0000,4,1"});  // the first hardware request fails
    stopAndWait(daemon_);
    sendRequest(hardwareKeys());
    sendUevent("add", "/devices/virtual/net/veth0", {"INTERFACE=veth0"});
    sendRequest(hardwareKeys(), "/devices/../x");
    sendRequest(firmwareKeys("vpu_fw.bin"));
    ASSERT_EQ(norv_sim_process_signal(daemon_, SIGCONT), 0);
    norv_sim_reply hardware, firmware;
    ASSERT_TRUE(nextReply(vpu_, &hardware));
    ASSERT_TRUE(nextReply(vpu_, &firmware));
    EXPECT_EQ(hardware.attr, NORV_SIM_ATTR_HARDWARE);
    EXPECT_EQ(firmware.attr, NORV_SIM_ATTR_FIRMWARE);
    if (firmware.held_fd >= 0)
        close(firmware.held_fd);
    stopDaemon();

    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 3u) << ::testing::PrintToString(own);
    EXPECT_TRUE(isDaemonLine(own[0], "processEvent", "Failed to initialize VPU protected session.")) << own[0];
    EXPECT_TRUE(isDaemonLine(own[1], "refuse",
                             "Request for device path /devices/../x ignored: not a plain absolute path."))
        << own[1];
    EXPECT_NE(own[2].find("sendFirmware"), std::string::npos) << own[2];
    EXPECT_EQ(sessionsOpened(), 3u);  // the two served requests' and the barrier's
}

// A stop lets the request in hand finish, as before, and handles none of
// those that were received behind it; one line says how many they were.
TEST_F(ReceiveQueue, StopLeavesWaitingRequests)
{
    installFirmware("vpu_fw.bin", std::string(5000, 'f'), 1, 2);
    const std::string gate = tracePath_ + ".gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0) << strerror(errno);
    startDaemon({"NORV_SIM_TEE_GATE=0:" + gate});
    stopAndWait(daemon_);
    sendRequest(firmwareKeys("vpu_fw.bin"));
    for (int i = 0; i < 5; ++i)
        sendRequest(hardwareKeys());
    ASSERT_EQ(norv_sim_process_signal(daemon_, SIGCONT), 0);
    signalAtGate(gate, SIGTERM);
    unlink(gate.c_str());

    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply));
    EXPECT_EQ(reply.attr, NORV_SIM_ATTR_FIRMWARE);
    if (reply.held_fd >= 0)
        close(reply.held_fd);
    expectCleanExit(waitExit());
    EXPECT_FALSE(nextReply(vpu_, &reply, 0));
    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 2u) << ::testing::PrintToString(own);
    EXPECT_NE(own[0].find("sendFirmware"), std::string::npos) << own[0];
    EXPECT_TRUE(isDaemonLine(own[1], "monitorUevent", "Stopping with 5 received requests not handled.")) << own[1];
    EXPECT_EQ(sessionsOpened(), 1u);
}

// Whether this process can read a uevent socket's drop counter, as the daemon
// reads it for its overflow line.
bool socketDropsReadable()
{
    const norv::UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(memory);
    return fd.valid() && getsockopt(fd.get(), SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 &&
           length > SK_MEMINFO_DROPS * sizeof(uint32_t);
}

// An overflow that does happen is reported once, with the number of uevents
// lost, and the daemon goes on.
TEST_F(ReceiveQueue, OverflowIsReportedOnce)
{
    startDaemon();
    const int queue = daemonQueue();
    // Hardware requests, so that the trace counts those that were handled.
    const std::string big = "add@" + kVpu + "\0ACTION=add\0DEVPATH="s + kVpu + "\0TYPE=hardware\0PAD="s +
                            std::string(60000, 'b') + '\0';
    const int count = queue / 60000 + 20;

    stopAndWait(daemon_);
    for (int i = 0; i < count; ++i)
        sendRaw(big);
    ASSERT_EQ(norv_sim_process_signal(daemon_, SIGCONT), 0);
    // Until the queue has drained completely the kernel delivers nothing
    // more, so a barrier sent too early is lost: send until one is answered.
    for (long i = 0, queued; (queued = queuedBytes(daemonPortid())) != 0; ++i) {
        ASSERT_GT(queued, 0) << "the daemon's socket is gone";
        ASSERT_LT(i, 6000) << "the daemon never drained its queue";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    norv_sim_reply reply;
    int barriers = 0;
    do {
        ASSERT_LT(barriers++, 30) << "no barrier request was answered";
        sendRequest(hardwareKeys(), kBarrierDevpath);
    } while (!nextReply(barrier_, &reply, 1000));
    settled_ = true;
    stopDaemon();

    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 1u);
    // Every request that was not handled is counted, and no other.
    const size_t handled = sessionsOpened() - 1;  // the barrier's too
    EXPECT_LT(handled, static_cast<size_t>(count));
    EXPECT_GT(handled, 0u);
    const std::string lost = std::to_string(count - handled);
    // The count comes from the socket's drop counter (SO_MEMINFO), which an
    // emulator such as qemu-user may not pass on; the line then says no count.
    const std::string expected = socketDropsReadable()
                                     ? "Uevent receive queue overflowed: " + lost + " uevents were lost; up to " +
                                           lost + " of them may have been requests."
                                     : "Uevent receive queue overflowed: uevents were lost.";
    EXPECT_TRUE(isDaemonLine(own[0], "reportOverflow", expected)) << own[0];
}

}  // namespace
}  // namespace norv_test
