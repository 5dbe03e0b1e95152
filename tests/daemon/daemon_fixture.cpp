// SPDX-License-Identifier: BSD-2-Clause
#include "daemon_fixture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "norv_sim_emulator.h"
#include "norv_sim_firmware_image.h"
#include "unique_fd.h"

namespace norv_test {

// Runs the daemon as a child process between a simulated kernel that sends uevents and simulated
// devices that collect its replies. SetUp creates both sides and a trace file, which startCommand
// hands to the daemon through its environment. Sending a message clears settled_, and settle()
// sets it again after a round trip on the barrier device. stopDaemon builds on that: it settles if
// needed, checks for held buffers, sends the signal and lets expectCleanExit judge the exit status
// and trace. That last step saves the output and sets stopped_, so TearDown does not stop the
// daemon a second time.
bool ueventSocketListening(uint32_t portid)
{
    return norv_sim_uevent_listening(portid, nullptr) == 1;
}

namespace {

// The pointers borrow from `strings`, which must stay alive and unchanged while they are used. The
// null at the end marks the end of the list, as in argv and envp.
std::vector<const char *> cStrings(const Strings &strings)
{
    std::vector<const char *> pointers;
    for (const std::string &s : strings)
        pointers.push_back(s.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

// A quote inside the word closes the quoted part, adds an escaped quote and opens a new part: it's
// becomes 'it'\''s'. An empty word becomes '', so it still counts as one argument.
std::string shellQuoted(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

int daemonUeventSocket(pid_t pid, int *number)
{
    norv::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0)
        return -1;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int found = -1;
    while (dirent *entry = readdir(d)) {
        if (entry->d_name[0] == '.')
            continue;
        // The copy refers to the same open socket as the daemon's descriptor, so the options read
        // through it are the daemon's own.
        const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd.get(), atoi(entry->d_name), 0));
        if (copy < 0)
            continue;
        int domain = 0, protocol = 0;
        socklen_t length = sizeof(int);
        if (getsockopt(copy, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_NETLINK &&
            getsockopt(copy, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
            protocol == NETLINK_KOBJECT_UEVENT) {
            // The matching copy stays open and belongs to the caller; copies that do not match are
            // closed before the next entry.
            found = copy;
            if (number != nullptr)
                *number = atoi(entry->d_name);
            break;
        }
        close(copy);
    }
    closedir(d);
    return found;
}

namespace {

// `pid` and the processes below it, parents first.
std::vector<pid_t> processTree(pid_t pid)
{
    // The vector is also the work queue: children are appended while the loop runs. It goes by
    // index because push_back may move the elements.
    std::vector<pid_t> tree = {pid};
    for (size_t i = 0; i < tree.size(); ++i) {
        const std::string tasks = "/proc/" + std::to_string(tree[i]) + "/task";
        DIR *d = opendir(tasks.c_str());
        // A process that has ended in the meantime has no task directory; it stays in the list,
        // but nothing is looked up below it.
        if (d == nullptr)
            continue;
        while (dirent *entry = readdir(d)) {
            if (entry->d_name[0] == '.')
                continue;
            // The kernel lists children by the thread that created them, so each thread's file has
            // to be read.
            std::ifstream children(tasks + "/" + entry->d_name + "/children");
            for (pid_t child; children >> child;)
                tree.push_back(child);
        }
        closedir(d);
    }
    return tree;
}

}  // namespace

Strings firmwareKeys(const std::string &name, int cores)
{
    return {"TYPE=firmware", "FIRMWARE=" + name, "NUMCORES=" + std::to_string(cores)};
}

// An empty argument leaves its entry out altogether; it does not send "SIZE=" or "REGION=" with an
// empty value.
Strings memoryKeys(const std::string &size, const std::string &region)
{
    Strings keys = {"TYPE=memory"};
    if (!size.empty())
        keys.push_back("SIZE=" + size);
    if (!region.empty())
        keys.push_back("REGION=" + region);
    return keys;
}

Strings hardwareKeys()
{
    return {"TYPE=hardware"};
}

// Copies the bytes because `offset` need not be aligned for an int32_t. The four bytes from
// `offset` on must lie within the reply.
int32_t int32At(const norv_sim_reply &reply, size_t offset)
{
    int32_t v = 0;
    memcpy(&v, reply.bytes + offset, sizeof(v));
    return v;
}

// With 4096-byte pages, 1 gives 4096, 4096 stays 4096, 4097 gives 8192 and 0 stays 0.
uint64_t pageRounded(uint64_t bytes)
{
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// A newline at the end adds no empty line, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t countPrefix(const Strings &lines, const std::string &prefix)
{
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so the
    // comparison adds 1 for a prefix and 0 otherwise.
    for (const std::string &line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

size_t countContaining(const Strings &lines, const std::string &text)
{
    size_t n = 0;
    for (const std::string &line : lines)
        n += line.find(text) != std::string::npos;
    return n;
}

size_t indexOf(const Strings &lines, const std::string &text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return i;
    return lines.size();
}

Strings daemonLines(const Strings &lines)
{
    Strings own;
    for (const std::string &line : lines)
        if (line.rfind("[NORV_SECVID_DAEMON] ", 0) == 0)
            own.push_back(line);
    return own;
}

// Accepts any line number, so tests do not depend on where the daemon logs: "[NORV_SECVID_DAEMON]
// main 42: text" matches function "main" and text "text".
bool isDaemonLine(const std::string &line, const std::string &function, const std::string &text)
{
    const std::string prefix = "[NORV_SECVID_DAEMON] " + function + " ";
    if (line.rfind(prefix, 0) != 0)
        return false;
    size_t at = prefix.size();
    const size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        ++at;
    // At least one digit is required, and the rest of the line must equal the text exactly, with
    // nothing behind it.
    return at > digits && line.compare(at, std::string::npos, ": " + text) == 0;
}

bool hasDaemonLine(const Strings &lines, const std::string &function, const std::string &text)
{
    for (const std::string &line : lines)
        if (isDaemonLine(line, function, text))
            return true;
    return false;
}

// A failed assertion ends SetUp early, yet googletest still calls TearDown, which therefore tests
// each member before releasing it.
void DaemonTest::SetUp()
{
    ASSERT_EQ(norv_sim_sandbox_active(), 1);
    ASSERT_EQ(norv_sim_sandbox_reset(), 0);
    kernel_ = norv_sim_kernel_open();
    ASSERT_NE(kernel_, nullptr);
    vpu_ = norv_sim_vpu_create(kVpuDevpath);
    ASSERT_NE(vpu_, nullptr);
    barrier_ = norv_sim_vpu_create(kBarrierDevpath);
    ASSERT_NE(barrier_, nullptr);

    std::string pattern = ::testing::TempDir() + "norv-daemon-trace-XXXXXX";
    // mkstemp writes the final name into `pattern` and creates the file; only the name is needed
    // from here on.
    const int fd = mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    close(fd);
    tracePath_ = pattern;
}

void DaemonTest::TearDown()
{
    // Comes first because stopping may send a barrier request, which needs the kernel and barrier
    // objects released below.
    if (daemon_ != nullptr && !stopped_)
        stopDaemon();
    if (daemon_ != nullptr)
        norv_sim_process_destroy(daemon_);
    if (barrier_ != nullptr)
        norv_sim_vpu_destroy(barrier_);
    if (vpu_ != nullptr)
        norv_sim_vpu_destroy(vpu_);
    if (kernel_ != nullptr)
        norv_sim_kernel_close(kernel_);
    if (!tracePath_.empty())
        unlink(tracePath_.c_str());
}

void DaemonTest::startCommand(const Strings &argv, const Strings &env)
{
    Strings fullEnv = {"NORV_SIM_TEE_TRACE=" + tracePath_, "NORV_SIM_STDOUT_LINEBUF=1"};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    // These arrays point into `argv` and `fullEnv`, so both must outlive the start call.
    const std::vector<const char *> args = cStrings(argv);
    const std::vector<const char *> envs = cStrings(fullEnv);
    daemon_ = norv_sim_process_start(args.data(), envs.data(), kernel_);
    ASSERT_NE(daemon_, nullptr);
}

Strings DaemonTest::daemonCommand()
{
    return norv_sim::command_for(NORV_SECVID_DAEMON_PATH, {NORV_SECVID_DAEMON_PATH});
}

bool DaemonTest::daemonEmulated()
{
    return daemonCommand().size() > 1;
}

std::string DaemonTest::daemonPreload()
{
    // This test program runs with the preload (norv_sim_gtest_main saw to it).
    const char *current = getenv("LD_PRELOAD");
    // An empty LD_PRELOAD counts as unset and falls back to the simulator's path.
    return current != nullptr && *current != '\0' ? current : norv_sim_preload_path();
}

Strings DaemonTest::daemonWithFailureShim(const Strings &env)
{
    Strings command = {"/usr/bin/env", "LD_PRELOAD=" + daemonPreload() + ":" + NORV_DAEMON_FAILURE_SHIM};
    // env takes assignments only ahead of the program name, so the daemon's path has to come last.
    command.insert(command.end(), env.begin(), env.end());
    command.push_back(NORV_SECVID_DAEMON_PATH);
    return command;
}

// The export happens inside the running shell, so it affects what the shell starts from then on.
// exec keeps the process id, so daemonPid() is still right afterwards.
std::string DaemonTest::shellExecDaemon()
{
    std::string words = "export LD_PRELOAD=" + shellQuoted(daemonPreload()) + "; exec";
    for (const std::string &word : daemonCommand())
        words += " " + shellQuoted(word);
    return words;
}

void DaemonTest::startDaemon(const Strings &env)
{
    startCommand({NORV_SECVID_DAEMON_PATH}, env);
    waitUntilListening();
}

void DaemonTest::waitUntilListening()
{
    // The socket options are set before the bind, so a socket in group 1 has
    // them all.
    uint32_t portid = 0;
    // Polls for at least 10 seconds (2000 rounds of 5 ms). The port id is asked for anew each
    // round, as it is 0 until the socket has one.
    for (int i = 0; i < 2000 && !((portid = daemonPortid()) != 0 && ueventSocketListening(portid)); ++i) {
        ASSERT_EQ(norv_sim_process_wait(daemon_, 0), -1) << "the daemon exited early:\n"
                                                        << norv_sim_process_output(daemon_, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(portid != 0 && ueventSocketListening(portid)) << "the daemon never joined the uevent group";
}

pid_t DaemonTest::waitForListener()
{
    for (int i = 0; i < 2000; ++i) {
        // The tree is read again each round, since the launcher may start the daemon at any
        // moment.
        for (const pid_t pid : processTree(daemonPid())) {
            const uint32_t portid = norv_sim_uevent_portid_of(pid);
            if (portid != 0 && ueventSocketListening(portid))
                return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no uevent listener appeared";
    return -1;
}

pid_t DaemonTest::daemonPid() const
{
    return norv_sim_process_pid(daemon_);
}

uint32_t DaemonTest::daemonPortid() const
{
    return norv_sim_uevent_portid_of(daemonPid());
}

void DaemonTest::sendUevent(const std::string &action, const std::string &devpath, const Strings &keys)
{
    const std::vector<const char *> entries = cStrings(keys);
    // Cleared before the send, so that stopDaemon runs a new barrier even if the assertion below
    // fails.
    settled_ = false;
    ASSERT_EQ(norv_sim_kernel_send(kernel_, action.c_str(), devpath.c_str(), "platform", entries.data()), 0);
}

void DaemonTest::sendRaw(const std::string &bytes)
{
    settled_ = false;
    ASSERT_EQ(norv_sim_kernel_send_raw(kernel_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool DaemonTest::nextReply(norv_sim_vpu *device, norv_sim_reply *reply, int timeout_ms)
{
    *reply = norv_sim_reply{};
    return norv_sim_vpu_wait_reply(device, timeout_ms, reply) == 1;
}

void DaemonTest::settle()
{
    // Relies on the daemon handling messages in order: an answer here means the earlier ones are
    // done.
    sendRequest(hardwareKeys(), kBarrierDevpath);
    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(barrier_, &reply)) << "the daemon did not answer the barrier request; its output:\n"
                                             << norv_sim_process_output(daemon_, 100);
    EXPECT_EQ(reply.attr, NORV_SIM_ATTR_HARDWARE);
    // Has to follow sendRequest, which clears the flag.
    settled_ = true;
}

bool DaemonTest::noReply(norv_sim_vpu *device)
{
    norv_sim_reply reply;
    // A zero time-out only looks at what has already arrived, so the answer means something only
    // after settle().
    const bool got = nextReply(device, &reply, 0);
    if (got && reply.held_fd >= 0)
        close(reply.held_fd);
    return !got;
}

int DaemonTest::daemonDmabufs()
{
    // Starts at -1 so that a failed count cannot pass for zero buffers.
    int dmabufs = -1;
    EXPECT_GE(norv_sim_process_count_fds(daemon_, &dmabufs), 0);
    return dmabufs;
}

int DaemonTest::waitExit(int timeout_ms)
{
    return norv_sim_process_wait(daemon_, timeout_ms);
}

std::string DaemonTest::stopDaemon(int signal)
{
    if (stopped_)
        return output_;
    // Without this, a request still being handled could hold a buffer and fail the count below.
    if (!settled_)
        settle();
    EXPECT_EQ(daemonDmabufs(), 0) << "the daemon still holds a dma-buf";
    EXPECT_EQ(norv_sim_process_signal(daemon_, signal), 0);
    return expectCleanExit(waitExit());
}

std::string DaemonTest::expectCleanExit(int status)
{
    // The -1 of a timed-out wait does not count as a normal exit, so it fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    // Set even when the check above failed, so that TearDown does not signal the daemon again.
    stopped_ = true;

    output_ = norv_sim_process_output(daemon_, 200);
    const Strings trace = traceLines();
    EXPECT_EQ(countPrefix(trace, "fault"), 0u) << output_;
    EXPECT_FALSE(trace.empty());
    if (!trace.empty()) {
        EXPECT_EQ(trace.back(), "exit contexts=0 sessions=0 shms=0 faults=0");
    }
    return output_;
}

Strings DaemonTest::outputLines(int wait_ms)
{
    if (stopped_)
        return splitLines(output_);
    return splitLines(norv_sim_process_output(daemon_, wait_ms));
}

Strings DaemonTest::traceLines() const
{
    std::ifstream in(tracePath_);
    std::stringstream text;
    text << in.rdbuf();
    return splitLines(text.str());
}

size_t DaemonTest::sessionsOpened() const
{
    size_t n = 0;
    // The space after 0x0 makes the match cover the whole value, so a longer result that merely
    // begins with 0x0 is not counted.
    for (const std::string &line : traceLines())
        n += line.rfind("open_session ", 0) == 0 && line.find(" result=0x0 ") != std::string::npos;
    return n;
}

void DaemonTest::installFirmware(const std::string &name, const std::string &payload, uint16_t major,
                                 uint16_t minor)
{
    ASSERT_EQ(norv_sim_firmware_install_image(name.c_str(), payload.data(), payload.size(), major, minor), 0);
}

void DaemonTest::signalAtGate(const std::string &gate, int signal)
{
    // Opening the FIFO for writing succeeds once the command waits at the gate.
    norv::UniqueFd writer;
    for (int i = 0; !(writer = norv::UniqueFd(open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC))); ++i) {
        ASSERT_EQ(errno, ENXIO) << strerror(errno);
        ASSERT_EQ(norv_sim_process_wait(daemon_, 0), -1) << "the daemon exited:\n" << norv_sim_process_output(daemon_, 0);
        ASSERT_LT(i, 10000) << "the command never reached the gate";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(norv_sim_process_signal(daemon_, signal), 0);
    ASSERT_EQ(write(writer.get(), "g", 1), 1);
}

}  // namespace norv_test
