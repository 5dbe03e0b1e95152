// SPDX-License-Identifier: BSD-2-Clause
/*
 * The daemon on the simulated platform, driven as the kernel drives it.
 *
 *   norv_bench_storm storm [--uevents N] [--requests M]
 *                             N uevents back to back (default 100,000), M VPU
 *                             requests spread evenly among them (default
 *                             1,000), with a realistic TEE session cost: how
 *                             many requests get an answer, with the daemon's
 *                             raised receive queue and with the system's
 *                             default one
 *   norv_bench_storm latency  request-to-reply time of an idle daemon
 *   norv_bench_storm steady   100,000 messages: resident memory and open
 *                             descriptors at the start and at the end
 *   norv_bench_storm drain    the daemon's cost per unrelated uevent in a
 *                             queue that it reads empty, against the floor
 *                             of any receiver: recvmsg, the sender check and
 *                             the parse of the same uevents, in this process
 *   norv_bench_storm all      drain, the storm of 100,000 / 1,000 and one
 *                             of 1,000,000 / 10,000, latency and steady (the
 *                             default)
 *
 * Every figure is printed as a tab-separated line
 *   FIGURE <name> <value> <unit> <baseline name> <baseline value> <target>
 * for tools/setup/run-bench.sh, and described on standard error.
 */
#include <norv_sim_firmware_image.h>
#include <norv_sim_platform.h>

#include "norv_secvid_daemon.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const char kVpu[] = "/devices/platform/soc/38300000.vpu";
// Replies to the end-of-run probe come from a device of their own.
const char kProbe[] = "/devices/platform/soc/38400000.vpu";
constexpr uint32_t kSessionCostUs = 200;

[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "norv_bench_storm: %s\n", what.c_str());
    exit(1);
}

void figure(const std::string &name, double value, const char *unit, const std::string &baselineName,
            double baseline, const char *target)
{
    printf("FIGURE\t%s\t%.10g\t%s\t%s\t%.10g\t%s\n", name.c_str(), value, unit, baselineName.c_str(), baseline,
           target);
    fflush(stdout);
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

/* The VPU driver's side: a device and the replies it received. */
struct Vpu {
    norv_sim_vpu *dev;
    explicit Vpu(const char *devpath) : dev(norv_sim_vpu_create(devpath))
    {
        if (dev == nullptr)
            die(std::string("cannot create the VPU device ") + devpath);
    }
    ~Vpu() { norv_sim_vpu_destroy(dev); }

    /* 1 when a reply came within the time-out; the driver's hold on a buffer is let go at once. */
    bool reply(int timeoutMs)
    {
        norv_sim_reply r;
        memset(&r, 0, sizeof(r));
        if (norv_sim_vpu_wait_reply(dev, timeoutMs, &r) != 1)
            return false;
        if (r.held_fd >= 0)
            close(r.held_fd);
        return true;
    }
    int drain()
    {
        int n = 0;
        while (reply(0))
            ++n;
        return n;
    }
};

struct Kernel {
    norv_sim_kernel *k = norv_sim_kernel_open();
    Kernel()
    {
        if (k == nullptr)
            die("cannot open the simulated kernel's uevent socket");
    }
    ~Kernel() { norv_sim_kernel_close(k); }

    void send(const char *action, const char *devpath, const char *subsystem, std::vector<std::string> keys)
    {
        std::vector<const char *> list;
        for (const std::string &key : keys)
            list.push_back(key.c_str());
        list.push_back(nullptr);
        if (norv_sim_kernel_send(k, action, devpath, subsystem, list.data()) < 0)
            die("the simulated kernel cannot send");
    }
    void hardwareRequest(const char *devpath) { send("add", devpath, "platform", {"TYPE=hardware"}); }
    void memoryRequest(const char *devpath)
    {
        send("add", devpath, "platform", {"TYPE=memory", "SIZE=65536", "REGION=2"});
    }
    void firmwareRequest(const char *devpath)
    {
        send("add", devpath, "platform", {"TYPE=firmware", "FIRMWARE=vpu_fw.bin.enc", "NUMCORES=2"});
    }

    /* One uevent of the kind that fills a coldplug: USB, block, network, power supply. */
    void unrelated(int i)
    {
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0:
            send("add", ("/devices/pci0000:00/0000:00:14.0/usb1/1-" + n).c_str(), "usb",
                 {"MAJOR=189", "MINOR=" + n, "DEVNAME=bus/usb/001/" + n, "DEVTYPE=usb_device",
                  "PRODUCT=46d/c52b/1211", "TYPE=0/0/0", "BUSNUM=001", "DEVNUM=" + n});
            break;
        case 1:
            send("add", ("/devices/virtual/block/loop" + n).c_str(), "block",
                 {"MAJOR=7", "MINOR=" + n, "DEVNAME=loop" + n, "DEVTYPE=disk", "DISKSEQ=" + n});
            break;
        case 2:
            send("add", ("/devices/virtual/net/veth" + n).c_str(), "net", {"INTERFACE=veth" + n, "IFINDEX=" + n});
            break;
        case 3:
            send("change", "/devices/platform/soc/battery/power_supply/battery", "power_supply",
                 {"POWER_SUPPLY_NAME=battery", "POWER_SUPPLY_STATUS=Discharging", "POWER_SUPPLY_CAPACITY=87"});
            break;
        default:
            send("remove", ("/devices/virtual/net/veth" + n).c_str(), "net", {"INTERFACE=veth" + n});
            break;
        }
    }
};

/* The real daemon binary, started by the platform's launcher with extra preloads. */
struct Daemon {
    norv_sim_process *process = nullptr;

    Daemon(const Kernel &kernel, const std::vector<const char *> &shims, uint32_t sessionCostUs)
    {
        std::string preload = std::string("LD_PRELOAD=") + norv_sim_preload_path();
        for (const char *shim : shims)
            preload += std::string(":") + shim;
        const std::string cost = "NORV_SIM_TEE_OPEN_SESSION_US=" + std::to_string(sessionCostUs);
        // env(1) sets the preload list itself, whatever the launcher puts there.
        const char *argv[] = {"/usr/bin/env", preload.c_str(), cost.c_str(), NORV_BENCH_DAEMON, nullptr};
        process = norv_sim_process_start(argv, nullptr, kernel.k);
        if (process == nullptr)
            die("cannot start the daemon");
    }
    ~Daemon()
    {
        if (process != nullptr)
            norv_sim_process_destroy(process);
    }
    pid_t pid() const { return norv_sim_process_pid(process); }

    /* Reads what the daemon wrote so far: its output pipe must not fill up, or it blocks in printf. */
    void collectOutput() { norv_sim_process_output(process, 0); }

    /* Stops it with SIGTERM; returns its output. */
    std::string stop()
    {
        norv_sim_process_signal(process, SIGTERM);
        const int status = norv_sim_process_wait(process, 10000);
        std::string output = norv_sim_process_output(process, 0);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            die("the daemon did not stop cleanly; its output:\n" + output);
        return output;
    }

    /* Stops the run with the daemon's output, for a daemon that stopped answering. */
    [[noreturn]] void fail(const std::string &what)
    {
        norv_sim_process_signal(process, SIGTERM);
        norv_sim_process_wait(process, 5000);
        die(what + "; the daemon's last output:\n" + tail(norv_sim_process_output(process, 0), 20));
    }
    static std::string tail(const std::string &text, int lines)
    {
        size_t at = text.size();
        while (lines-- > 0 && at > 0)
            at = text.rfind('\n', at - 1) == std::string::npos ? 0 : text.rfind('\n', at - 1);
        return text.substr(at);
    }

    long residentKiB() const
    {
        const std::string path = "/proc/" + std::to_string(pid()) + "/status";
        FILE *f = fopen(path.c_str(), "r");
        if (f == nullptr)
            die("cannot read " + path);
        char line[256];
        long kib = -1;
        while (fgets(line, sizeof(line), f) != nullptr)
            if (sscanf(line, "VmRSS: %ld kB", &kib) == 1)
                break;
        fclose(f);
        return kib;
    }
    int descriptors() const
    {
        int dmabufs = 0;
        return norv_sim_process_count_fds(process, &dmabufs);
    }

    /* The receive queue the kernel granted the daemon's uevent socket (SO_RCVBUF), or -1. */
    int receiveQueueBytes() const
    {
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid(), 0));
        if (pidfd < 0)
            return -1;
        int granted = -1;
        const std::string dir = "/proc/" + std::to_string(pid()) + "/fd";
        DIR *d = opendir(dir.c_str());
        for (struct dirent *e; d != nullptr && granted < 0 && (e = readdir(d)) != nullptr;) {
            if (e->d_name[0] == '.')
                continue;
            const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, atoi(e->d_name), 0));
            if (fd < 0)
                continue;
            int domain = 0, protocol = 0, size = 0;
            socklen_t len = sizeof(int);
            if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_NETLINK &&
                getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &(len = sizeof(int))) == 0 &&
                protocol == NETLINK_KOBJECT_UEVENT &&
                getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &(len = sizeof(int))) == 0)
                granted = size;
            close(fd);
        }
        if (d != nullptr)
            closedir(d);
        close(pidfd);
        return granted;
    }
};

/* Waits until the daemon answers a hardware request on the probe device. */
void waitUntilServing(Kernel &kernel, Vpu &probe)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        kernel.hardwareRequest(kProbe);
        if (probe.reply(200)) {
            probe.drain();
            return;
        }
    }
    die("the daemon never answered");
}

/*
 * Waits until the daemon has handled everything sent so far: messages are
 * handled in order, so once a probe request sent now is answered, so is all
 * that came before it. A probe can itself be lost in a full queue; then the
 * next one is sent. Meanwhile the daemon's log is read and the driver lets
 * go of the buffers of the replies, as during the storm.
 */
void waitUntilDrained(Kernel &kernel, Vpu &probe, const std::function<void()> &collect, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        kernel.hardwareRequest(kProbe);
        for (int slice = 0; slice < 20; ++slice) {
            collect();
            if (probe.reply(100)) {
                probe.drain();
                collect();
                return;
            }
        }
    }
    die("the daemon did not drain its queue in time");
}

int countLines(const std::string &text, const char *needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

void installFirmware()
{
    std::vector<uint8_t> payload(64 << 10, 0x3C);
    if (norv_sim_firmware_install_image("vpu_fw.bin", payload.data(), payload.size(), 1, 0) != 0)
        die("cannot install the firmware image");
}

struct StormResult {
    int sent = 0;
    int answered = 0;
    int overflowLines = 0;
    int queueBytes = -1;
    double drainMs = 0;
};

StormResult runStorm(bool defaultQueue, int messages, int requests)
{
    Kernel kernel;
    Vpu vpu(kVpu);
    Vpu probe(kProbe);
    std::vector<const char *> shims;
    if (defaultQueue)
        shims.push_back(NORV_BENCH_DEFAULT_RCVBUF_SHIM);
    Daemon daemon(kernel, shims, kSessionCostUs);
    waitUntilServing(kernel, probe);

    StormResult result;
    result.queueBytes = daemon.receiveQueueBytes();
    // The daemon's log (an overflow line, a line per request) is read while
    // it works: a full pipe would stop it in its write. The replies'
    // buffers are let go of as they come, as a driver does.
    const auto collect = [&] {
        daemon.collectOutput();
        result.answered += vpu.drain();
    };
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        // Request k goes out as message k * messages / requests + half a gap.
        const long long gap = static_cast<long long>(messages);
        const bool request = (static_cast<long long>(i) * requests + gap / 2) / gap !=
                             (static_cast<long long>(i + 1) * requests + gap / 2) / gap;
        if (request) {
            if ((result.sent++ & 1) == 0)
                kernel.memoryRequest(kVpu);
            else
                kernel.hardwareRequest(kVpu);
        } else {
            kernel.unrelated(i);
        }
        if (i % 1024 == 1023)
            collect();
    }
    // A session per request, a little for every other uevent; ten times that in all.
    const long long boundMs = 10LL * requests * kSessionCostUs / 1000 + messages / 10 + 10000;
    waitUntilDrained(kernel, probe, collect, static_cast<int>(std::min<long long>(boundMs, INT32_MAX)));
    result.drainMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.answered += vpu.drain();
    result.overflowLines = countLines(daemon.stop(), "overflow");
    return result;
}

std::string withThousands(int n)
{
    std::string text = std::to_string(n);
    for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3)
        text.insert(static_cast<size_t>(at), ",");
    return text;
}

void storm(int messages, int requests)
{
    const StormResult raised = runStorm(false, messages, requests);
    const StormResult plain = runStorm(true, messages, requests);
    for (const auto &[name, r] : {std::pair<const char *, const StormResult &>{"raised", raised},
                                  std::pair<const char *, const StormResult &>{"default", plain}}) {
        fprintf(stderr,
                "storm, %s receive queue (SO_RCVBUF %d bytes): %d of %d requests answered among %d uevents, "
                "%d overflow log lines, all handled after %.0f ms\n",
                name, r.queueBytes, r.answered, r.sent, messages, r.overflowLines, r.drainMs);
    }
    const std::string storm = "storm " + withThousands(messages) + "/" + withThousands(requests) + ": ";
    figure(storm + "requests answered, daemon's receive queue", raised.answered, "requests", "requests sent",
           raised.sent, "all (1.00x)");
    figure(storm + "requests answered, system default receive queue", plain.answered, "requests",
           "requests sent", plain.sent, "comparison");
    figure(storm + "overflow log lines, daemon's receive queue", raised.overflowLines, "lines", "-", 0, "0");
    figure(storm + "overflow log lines, system default receive queue", plain.overflowLines, "lines", "-", 0,
           ">0 when requests were lost");
    figure(storm + "all handled after, daemon's receive queue", raised.drainMs, "ms", "-", 0, "-");
    figure(storm + "receive queue granted (SO_RCVBUF), daemon", raised.queueBytes, "bytes", "system default",
           plain.queueBytes, "-");
}

double percentile(std::vector<double> samples, double p)
{
    std::sort(samples.begin(), samples.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(samples.size()) + 0.999999);
    index = std::min(std::max<size_t>(index, 1), samples.size()) - 1;
    return samples[index];
}

void latency()
{
    installFirmware();
    Kernel kernel;
    Vpu vpu(kVpu);
    Vpu probe(kProbe);
    Daemon daemon(kernel, {}, kSessionCostUs);
    waitUntilServing(kernel, probe);

    const int samples = 300;
    struct Kind {
        const char *name;
        void (Kernel::*send)(const char *);
    } kinds[] = {{"hardware", &Kernel::hardwareRequest},
                 {"memory", &Kernel::memoryRequest},
                 {"firmware", &Kernel::firmwareRequest}};
    for (const Kind &kind : kinds) {
        std::vector<double> us;
        for (int i = 0; i < samples; ++i) {
            const auto start = Clock::now();
            (kernel.*kind.send)(kVpu);
            if (!vpu.reply(5000))
                daemon.fail(std::string("no reply to a ") + kind.name + " request");
            us.push_back(microseconds(Clock::now() - start));
            daemon.collectOutput();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double median = percentile(us, 0.5);
        const double p99 = percentile(us, 0.99);
        fprintf(stderr, "latency, idle daemon, %s request: median %.0f us, p99 %.0f us (%d samples)\n", kind.name,
                median, p99, samples);
        figure(std::string("latency: ") + kind.name + " request, median", median, "us",
               "TEE session opening cost", kSessionCostUs, "-");
        figure(std::string("latency: ") + kind.name + " request, p99", p99, "us", "TEE session opening cost",
               kSessionCostUs, "-");
    }
    daemon.stop();
}

void steady()
{
    installFirmware();
    Kernel kernel;
    Vpu vpu(kVpu);
    Vpu probe(kProbe);
    Daemon daemon(kernel, {NORV_BENCH_TRACE_TRIM_SHIM}, 0);
    waitUntilServing(kernel, probe);

    const int messages = 100000;
    const int batch = 100;  // well within the smallest queue, so nothing is lost on the way
    long startKiB = 0, peakKiB = 0;
    int startFds = 0;
    for (int sent = 0; sent < messages; sent += batch) {
        for (int i = 0; i < batch - 3; ++i)
            kernel.unrelated(sent + i);
        kernel.firmwareRequest(kVpu);
        kernel.memoryRequest(kVpu);
        kernel.hardwareRequest(kVpu);
        for (int i = 0; i < 3; ++i)
            if (!vpu.reply(5000))
                daemon.fail("a request of the steady run got no reply, after " + std::to_string(sent) + " messages");
        const bool sample = sent == 10 * batch || (sent + batch) % 20000 == 0;
        if (sample)  // the last reply is written before the daemon closes the message's session
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (sent == 10 * batch) {  // after a warm-up of 1,000 messages
            startKiB = daemon.residentKiB();
            startFds = daemon.descriptors();
            fprintf(stderr, "steady: at %d messages: RSS %ld KiB, %d descriptors\n", sent + batch, startKiB,
                    startFds);
        }
        daemon.collectOutput();
        peakKiB = std::max(peakKiB, daemon.residentKiB());
        if ((sent + batch) % 20000 == 0)
            fprintf(stderr, "steady: at %d messages: RSS %ld KiB, %d descriptors\n", sent + batch,
                    daemon.residentKiB(), daemon.descriptors());
    }
    const long endKiB = daemon.residentKiB();
    const int endFds = daemon.descriptors();
    daemon.stop();
    figure("steady: resident memory after 100,000 messages", endKiB, "KiB", "after 1,000 messages", startKiB,
           "flat (1.00x)");
    figure("steady: peak resident memory", peakKiB, "KiB", "after 1,000 messages", startKiB, "flat (1.00x)");
    figure("steady: open descriptors after 100,000 messages", endFds, "fds", "after 1,000 messages", startFds,
           "flat (1.00x)");
}

/* SIGSTOP takes effect asynchronously: waits until the process is stopped. */
void stopProcess(Daemon &daemon)
{
    norv_sim_process_signal(daemon.process, SIGSTOP);
    const std::string stat = "/proc/" + std::to_string(daemon.pid()) + "/stat";
    for (int i = 0; i < 30000; ++i) {
        FILE *f = fopen(stat.c_str(), "r");
        char state = 0;
        if (f != nullptr) {
            if (fscanf(f, "%*d %*s %c", &state) != 1)
                state = 0;
            fclose(f);
        }
        if (state == 'T')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    die("the daemon never stopped");
}

/*
 * A receiver of the same uevents as the daemon, in this process: bound to
 * every group with credentials and the daemon's queue, read the way any
 * receiver must read a uevent (recvmsg with the source address and the
 * credentials, the sender check, the parse).
 */
struct FloorReceiver {
    int fd = -1;
    std::vector<char> buffer = std::vector<char>(65536);
    explicit FloorReceiver(int queueBytes)
    {
        fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        const int on = 1;
        const int half = queueBytes / 2;  // the kernel doubles what it is given
        struct sockaddr_nl address {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 0xFFFFFFFFu;
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
            (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &half, sizeof(half)) != 0 &&
             setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &half, sizeof(half)) != 0) ||
            bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0)
            die(std::string("cannot open the floor's uevent socket: ") + strerror(errno));
    }
    ~FloorReceiver() { close(fd); }

    /* Receives `count` uevents, all the kernel's; returns the time per uevent in µs. */
    double receive(int count)
    {
        char message[] = "x";
        Uevent record(message, 1);
        int parsed = 0;
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            struct sockaddr_nl source {};
            alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
            struct iovec iov = {buffer.data(), buffer.size()};
            struct msghdr msg {};
            msg.msg_name = &source;
            msg.msg_namelen = sizeof(source);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            const ssize_t n = recvmsg(fd, &msg, 0);
            if (n <= 0)
                die(std::string("the floor's receive failed: ") + strerror(errno));
            if (sentByKernel(&msg)) {
                record.parseEvent(buffer.data(), static_cast<int>(n));
                ++parsed;
            }
        }
        const double us = microseconds(Clock::now() - start) / count;
        // The preload gives this process the kernel's source only when it
        // knew the simulated kernel's port id at its first receive.
        if (parsed != count)
            die("the floor did not receive the kernel's uevents as the daemon does: run drain first");
        return us;
    }
};

/*
 * The daemon's cost per unrelated uevent while it reads a full queue empty:
 * stopped, it gets N uevents and then a probe request; from SIGCONT to the
 * probe's reply it reads them all. The floor reads the same N uevents in
 * this process. Rounds alternate; the ratio is the median of the rounds'.
 */
void drain()
{
    Kernel kernel;
    // This process's receives go through the simulator's preload as the
    // daemon's do, with the kernel's source written into its datagrams.
    setenv("NORV_SIM_KERNEL_PORTID", std::to_string(norv_sim_kernel_portid(kernel.k)).c_str(), 1);
    Vpu probe(kProbe);
    Daemon daemon(kernel, {}, 0);
    waitUntilServing(kernel, probe);
    const int queue = daemon.receiveQueueBytes();
    // About 830 bytes of accounting per small uevent; a margin for the probe.
    const int uevents = static_cast<int>(std::min<long long>(100000, queue / 1100));
    FloorReceiver floor(queue);

    // The probe's own time, idle, to take off the daemon's drain.
    std::vector<double> probeUs;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        kernel.hardwareRequest(kProbe);
        if (!probe.reply(5000))
            daemon.fail("no reply to a probe");
        probeUs.push_back(microseconds(Clock::now() - start));
        daemon.collectOutput();
    }
    floor.receive(20);
    const double probeCost = percentile(probeUs, 0.5);

    std::vector<double> daemonUs, floorUs, ratios;
    for (int round = 0; round < 5; ++round) {
        stopProcess(daemon);
        for (int i = 0; i < uevents; ++i)
            kernel.unrelated(i);
        kernel.hardwareRequest(kProbe);
        const auto start = Clock::now();
        norv_sim_process_signal(daemon.process, SIGCONT);
        if (!probe.reply(60000))
            daemon.fail("no reply to the probe behind the queue");
        const double d = (microseconds(Clock::now() - start) - probeCost) / uevents;
        const double f = floor.receive(uevents + 1) * (uevents + 1) / uevents;
        daemon.collectOutput();
        daemonUs.push_back(d);
        floorUs.push_back(f);
        ratios.push_back(d / f);
        fprintf(stderr, "drain, round %d: %d uevents, daemon %.3f us each, floor %.3f us each (%.3fx)\n", round,
                uevents, d, f, d / f);
    }
    const std::string output = daemon.stop();
    if (countLines(output, "overflow") != 0)
        die("the queue overflowed during the drain benchmark; its size: " + std::to_string(queue));
    figure("drain: daemon's cost per unrelated uevent", percentile(daemonUs, 0.5), "us",
           "recvmsg + sender check + parse", percentile(floorUs, 0.5), "<= 1.05x");
    figure("drain: daemon vs floor, median of rounds", percentile(ratios, 0.5), "x", "-", 0, "<= 1.05x");
}

/* A count option's value: a whole number from 1 to INT32_MAX, or -1. */
int countArgument(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && v > 0 && v <= INT32_MAX ? static_cast<int>(v) : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (norv_sim_platform_enter(argc, argv) != 0)
        return 2;
    signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "all";
    int messages = 100000;
    int requests = 1000;
    bool usage = mode != "storm" && mode != "latency" && mode != "steady" && mode != "drain" && mode != "all";
    for (int i = 2; i < argc && !usage; i += 2) {
        const std::string option = argv[i];
        const int value = i + 1 < argc ? countArgument(argv[i + 1]) : -1;
        if (mode != "storm" || value < 0)
            usage = true;
        else if (option == "--uevents")
            messages = value;
        else if (option == "--requests")
            requests = value;
        else
            usage = true;
    }
    if (usage || requests > messages) {
        fprintf(stderr, "usage: norv_bench_storm [storm [--uevents N] [--requests M]|latency|steady|drain|all]\n"
                        "  M requests among N uevents, M <= N (defaults 100000 and 1000)\n");
        return 2;
    }
    // The drain first: the floor's receives must be this process's first (see FloorReceiver).
    if (mode == "drain" || mode == "all")
        drain();
    if (mode == "storm" || mode == "all")
        storm(messages, requests);
    if (mode == "all")
        storm(1000000, 10000);
    if (mode == "latency" || mode == "all")
        latency();
    if (mode == "steady" || mode == "all")
        steady();
    return 0;
}
