// SPDX-License-Identifier: BSD-2-Clause
/*
 * norv_secvid_daemon: the uevent monitor, request parsing and the replies to
 * the VPU kernel driver, in the order a request flows through them: the
 * frame (main, signals, the monitor thread and its socket), the receive and
 * sender check, the parse, the request's work, the reply.
 *
 * Two threads: main only starts and joins the monitor thread, which receives
 * one uevent at a time and handles it completely (a Uevent per message)
 * before it reads the next. SIGINT and SIGTERM clear the run flag; only the
 * monitor thread takes them, so that they interrupt its wait.
 */
#include "norv_secvid_daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#ifdef NORV_SECVID_HAVE_SD_NOTIFY
#include <systemd/sd-daemon.h>
#endif

#include "dma_heap_uapi.h"
#include "log_escape.h"

/* One log line of `function`; DAEMON_LOG names the function that logs. */
#define DAEMON_LOG_AS(function, fmt, ...) \
    printf("[%s] %s %d: " fmt, "NORV_SECVID_DAEMON", function, __LINE__, ##__VA_ARGS__)
#define DAEMON_LOG(fmt, ...) DAEMON_LOG_AS(__func__, fmt, ##__VA_ARGS__)
// The line added where an open fails for want of descriptors: `what` could not be opened.
#define DAEMON_LOG_OUT_OF_DESCRIPTORS(function, what, error) \
    DAEMON_LOG_AS(function, "Out of file descriptors: cannot open %s (%s).\n", what, strerror(error))

namespace {

constexpr size_t kMessageBufferBytes = 65536;
constexpr int kWaitMs = 500;
// The exit status when the monitor cannot go on: its socket cannot be
// opened, its buffer cannot be allocated, or waiting on the socket fails
// for another reason than a signal. Nothing can be received, so the daemon
// ends and leaves the restart to the service manager.
constexpr int kExitMonitorFailed = 1;

/*
 * Receive queue of the uevent socket. The kernel's default (about 208 KiB)
 * holds only a few hundred uevents, and a coldplug or hotplug burst sends
 * thousands while this single thread sits in a firmware load or a TEE
 * session; once the queue overflows, the kernel drops every uevent for the
 * socket until it has been read empty, VPU requests among them. Measured
 * with the storm benchmark (a burst of 100,000 uevents with 1,000 requests):
 * 16 MiB loses about half of the requests, 32 MiB some in one run of three,
 * 64 MiB and more none, and 128 MiB none of 2,000 among 200,000 either. So
 * the daemon asks for what udevd asks for. The size is a limit, not an
 * allocation: the kernel charges each queued uevent (about 830 bytes of its
 * accounting, which counts twice the size given) only while it waits.
 */
constexpr int kReceiveQueueBytes = 128 * 1024 * 1024;

std::atomic<bool> gRunning{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler writes gRunning");
// The uevent socket, owned by the monitor thread from openUeventSocket until
// the thread ends.
norv::UniqueFd sktfd;
sem_t m_sem_uevent_monitor;

// Used by main alone (maybe_unused: the code library is compiled without it).
[[maybe_unused]] void daemon_signal_handler(int);
[[maybe_unused]] void *monitorUevent(void *);
int openUeventSocket();
int wait_event(int ms);

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

/* ---- Frame: main, signals, monitor thread ---------------------------------- */

/*
 * The daemon's code is also linked, without main (NORV_SECVID_DAEMON_WITHOUT_MAIN),
 * into its tests, fuzzers and benchmarks, which bring their own: no program
 * can run this main by accident.
 */
#ifndef NORV_SECVID_DAEMON_WITHOUT_MAIN

namespace {

constexpr int kExitUsage = 2;
constexpr char kUsage[] = "usage: norv_secvid_daemon [--help | --version]\n";

/* The only arguments: --help and --version, each alone. The daemon itself takes none. */
int answerArguments(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("norv_secvid_daemon %s\n", NORV_SECVID_VERSION);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("%s\n"
               "Answers the VPU kernel driver's firmware, memory and hardware requests (kernel\n"
               "uevents) through the secure video trusted application, until SIGINT or SIGTERM.\n"
               "Without arguments it runs; it has no options and no configuration.\n"
               "\n"
               "  --help     show this text\n"
               "  --version  show the version\n",
               kUsage);
        return 0;
    }
    fputs(kUsage, stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        return answerArguments(argc, argv);

    gRunning = true;
    signal(SIGINT, daemon_signal_handler);
    signal(SIGTERM, daemon_signal_handler);
    sem_init(&m_sem_uevent_monitor, 0, 0);

    // The monitor inherits this mask and unblocks the stop signals itself:
    // a signal that comes before then waits for it.
    const sigset_t stop = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    pthread_t monitor;
    if (pthread_create(&monitor, nullptr, monitorUevent, nullptr) != 0) {
        DAEMON_LOG("Failed to create input thread.\n");
        return -1;
    }
    // The semaphore must outlive the monitor's post.
    while (sem_wait(&m_sem_uevent_monitor) != 0 && errno == EINTR) {
    }
    sem_destroy(&m_sem_uevent_monitor);
    void *status = nullptr;
    pthread_join(monitor, &status);
    return static_cast<int>(reinterpret_cast<intptr_t>(status));
}

#endif  // NORV_SECVID_DAEMON_WITHOUT_MAIN

namespace {

void daemon_signal_handler(int)
{
    gRunning = false;
}

/* Tells the service manager that uevents are heard from now on. */
void notifyReady()
{
#ifdef NORV_SECVID_HAVE_SD_NOTIFY
    sd_notify(0, "READY=1");
#endif
}

int receiveKernelUevent(int fd, char *buffer, size_t capacity);

/* Receives and handles messages until a stop signal; returns the daemon's exit status. */
int serveUevents(char *buffer)
{
    while (gRunning) {
        const int ready = wait_event(kWaitMs);
        if (ready < 0 && errno != EINTR) {
            DAEMON_LOG("Failed to wait for uevents: %s.\n", strerror(errno));
            return kExitMonitorFailed;
        }
        if (ready <= 0)
            continue;
        const int count = receiveKernelUevent(sktfd.get(), buffer, kMessageBufferBytes);
        if (count > 0)
            Uevent(buffer, count);  // handles the message completely
    }
    return 0;
}

/* The thread's result is the daemon's exit status. */
void *monitorUevent(void *)
{
    sem_post(&m_sem_uevent_monitor);
    const sigset_t stop = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);

    int status = kExitMonitorFailed;
    if (openUeventSocket() < 0) {
        DAEMON_LOG("Failed to open uevent socket.\n");
    } else if (std::unique_ptr<char[]> buffer(new (std::nothrow) char[kMessageBufferBytes]); !buffer) {
        DAEMON_LOG("Failed to allocate message buffer.\n");
    } else {
        memset(buffer.get(), 0, kMessageBufferBytes);
        notifyReady();
        status = serveUevents(buffer.get());
    }
    sktfd.reset();
    return reinterpret_cast<void *>(static_cast<intptr_t>(status));
}

/* Raises the receive queue; SO_RCVBUF is capped by rmem_max, SO_RCVBUFFORCE (CAP_NET_ADMIN) is not. */
void raiseReceiveQueue(int fd)
{
    const int wanted = kReceiveQueueBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted));
    int granted = 0;
    socklen_t grantedLength = sizeof(granted);
    // The kernel reports twice the size it was given (its bookkeeping overhead).
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength) != 0 || granted / 2 < wanted)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof(wanted));
}

/*
 * Bound with port id 0: the kernel gives the socket a port id that no other
 * socket holds (the process id when it is free). A fixed port id, the
 * process id say, could be taken by any local user before the daemon
 * starts, and bind would then fail.
 */
int openUeventSocket()
{
    struct sockaddr_nl address;
    memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_pad = 0;
    address.nl_pid = 0;
    address.nl_groups = 0xFFFFFFFFu;

    norv::UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT));
    if (!fd)
        return -1;
    // Without credentials on every datagram the kernel's uevents could not be
    // told from forged ones, and all would be dropped: better not to start.
    const int on = 1;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        return -1;
    raiseReceiveQueue(fd.get());
    if (bind(fd.get(), reinterpret_cast<const struct sockaddr *>(&address), sizeof(address)) != 0)
        return -1;
    sktfd = std::move(fd);
    return sktfd.get();
}

/*
 * Greater than 0 when a message waits, 0 on time-out, -1 on failure with
 * errno set (EINTR: a signal came). poll takes any descriptor number, where
 * select's set ends at 1023.
 */
int wait_event(int ms)
{
    struct pollfd socket = {sktfd.get(), POLLIN, 0};
    const int ready = poll(&socket, 1, ms);
    if (ready > 0 && (socket.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    return ready;  // POLLERR too: the receive reports the error
}

/* ---- Receive and sender check ------------------------------------------------ */

/*
 * Every uevent datagram passes here, and only the kernel's own get through.
 * The socket's port id can be read in /proc/net/netlink, and any process
 * that may send on this protocol (every local user on older kernels,
 * CAP_NET_ADMIN holders on current ones) can unicast to it: without the
 * sender check it could make this root daemon allocate buffers and write
 * sysfs files. Returns the message length (at most `capacity`, longer
 * datagrams are cut), or 0 or -1 for nothing to handle.
 */
int receiveKernelUevent(int fd, char *buffer, size_t capacity)
{
    struct sockaddr_nl source;
    memset(&source, 0, sizeof(source));
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
    struct iovec iov = {buffer, capacity};
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = &source;
    msg.msg_namelen = sizeof(source);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);

    const int count = static_cast<int>(recvmsg(fd, &msg, 0));
    if (count < 0) {
        if (errno == ENOBUFS)
            DAEMON_LOG("Uevent receive queue overflowed: uevents were lost.\n");
        return -1;
    }
    // Dropped silently: a line per forged datagram would let any user flood the log.
    return sentByKernel(&msg) ? count : 0;
}

}  // namespace

bool sentByKernel(const struct msghdr *msg)
{
    // 1. The kernel sends from port id 0; user space (forgers, udevd) never can.
    const auto *source = static_cast<const struct sockaddr_nl *>(msg->msg_name);
    if (source == nullptr || msg->msg_namelen < sizeof(*source) || source->nl_family != AF_NETLINK ||
        source->nl_pid != 0)
        return false;
    // 2. With SO_PASSCRED every datagram carries its sender's credentials.
    if ((msg->msg_flags & MSG_CTRUNC) != 0)
        return false;
    const struct ucred *credentials = nullptr;
    const char *const controlEnd = static_cast<const char *>(msg->msg_control) + msg->msg_controllen;
    for (const struct cmsghdr *c = CMSG_FIRSTHDR(msg); c != nullptr;
         c = CMSG_NXTHDR(const_cast<struct msghdr *>(msg), const_cast<struct cmsghdr *>(c))) {
        // CMSG_FIRSTHDR vouches for the header only, not for the data behind it.
        const bool whole = c->cmsg_len <= static_cast<size_t>(controlEnd - reinterpret_cast<const char *>(c));
        if (whole && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len == CMSG_LEN(sizeof(struct ucred)))
            credentials = reinterpret_cast<const struct ucred *>(CMSG_DATA(c));
    }
    // 3. The kernel's uevents carry uid 0.
    return credentials != nullptr && credentials->uid == 0;
}

/* ---- Parse ---------------------------------------------------------------------- */

namespace {

enum class Key { Action, Devpath, Type, Numcores, Firmware, Size, Region };

struct KeyEntry {
    const char *text;
    size_t length;
    Key key;
};

/* Compared in this order at the first byte of each entry; no key is the start of another. */
constexpr KeyEntry kKeys[] = {
    {"ACTION=", 7, Key::Action},     {"DEVPATH=", 8, Key::Devpath}, {"TYPE=", 5, Key::Type},
    {"NUMCORES=", 9, Key::Numcores}, {"FIRMWARE=", 9, Key::Firmware}, {"SIZE=", 5, Key::Size},
    {"REGION=", 7, Key::Region},
};

struct TypeEntry {
    const char *text;
    size_t length;
    RequestType type;
};

/* Values of TYPE=, matched by their beginning. */
constexpr TypeEntry kTypes[] = {
    {"firmware", 8, kFirmwareRequest}, {"memory", 6, kMemoryRequest}, {"hardware", 8, kHardwareRequest}};

/* Every prefix here is at least one byte; its first byte turns most entries away without a call. */
bool startsWith(const char *s, size_t length, const char *prefix, size_t prefixLength)
{
    return length >= prefixLength && s[0] == prefix[0] && memcmp(s, prefix, prefixLength) == 0;
}

/*
 * atoi of a value that need not be NUL-terminated: leading white space, one
 * sign, then decimal digits up to the first other byte or the end of the
 * value. Numbers beyond int32 are clamped to its range, where atoi's result
 * would be whatever the low bits of strtol's clamped long happen to be.
 */
int32_t parseNumber(const char *s, size_t length)
{
    size_t i = 0;
    while (i < length && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t magnitude = 0;
    for (; i < length && s[i] >= '0' && s[i] <= '9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (s[i] - '0'), int64_t{INT32_MAX} + 1);
    const int64_t number = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
}

/* Message text as a log line shows it (log_escape.h): a device path of any length that can be served, whole. */
struct ShownText {
    char text[norv::escapedSize(kAttributePathBytes)];
};

ShownText shown(const char *text, size_t length)
{
    ShownText s;
    norv::escapeForLog(text, length, s.text, sizeof(s.text));
    return s;
}

/* Whether a failed open ran out of descriptors, which is worth a line where the failure is otherwise silent. */
bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

/*
 * The library does not say why a session could not be opened. When no
 * descriptor can be opened now either, the TEE device could not be opened
 * for that reason: returns EMFILE or ENFILE then, else 0.
 */
int descriptorShortage()
{
    const norv::UniqueFd probe(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return !probe && outOfDescriptors(errno) ? errno : 0;
}

}  // namespace

/*
 * Parses first, and opens a session only for a request that will be carried
 * out: the uevents of other devices cost no TEE session.
 */
Uevent::Uevent(void *msg, int length)
{
    parseEvent(msg, length);
    if (!isRequestToServe())
        return;
    session = norv_secvid_open_session();
    if (session == nullptr) {
        DAEMON_LOG("Failed to open secure video session.\n");
        if (const int error = descriptorShortage())
            DAEMON_LOG_OUT_OF_DESCRIPTORS(__func__, "the TEE", error);
        return;
    }
    processEvent();
    norv_secvid_close_session(session);
    session = nullptr;
}

int Uevent::parseEvent(void *msg, int length)
{
    isAdd = 0;
    devpath = nullptr;
    devpathLength = 0;
    type = kNoRequest;
    value = 0;
    region = 0;
    firmware = nullptr;
    firmwareLength = 0;
    decision = Decision::kIgnore;
    replyPath[0] = '\0';

    char *const text = static_cast<char *>(msg);
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n < 3 || memcmp(text, "add", 3) != 0)
        return 0;

    // Strings end at their NUL, the last one at byte n if its NUL is missing.
    for (size_t p = strnlen(text, n) + 1; p < n;) {
        char *const s = text + p;
        const size_t sLength = strnlen(s, n - p);
        p += sLength + 1;
        const KeyEntry *entry = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const KeyEntry &k) {
            return startsWith(s, sLength, k.text, k.length);
        });
        if (entry == std::end(kKeys))
            continue;
        char *const v = s + entry->length;
        const size_t vLength = sLength - entry->length;
        switch (entry->key) {
        case Key::Action:
            if (startsWith(v, vLength, "add", 3))
                isAdd = 1;
            break;
        case Key::Devpath:
            devpath = v;
            devpathLength = vLength;
            break;
        case Key::Type:
            for (const TypeEntry &t : kTypes) {
                if (startsWith(v, vLength, t.text, t.length)) {
                    type = t.type;
                    break;
                }
            }
            break;
        case Key::Numcores:
        case Key::Size:
            value = parseNumber(v, vLength);
            break;
        case Key::Firmware:
            firmware = v;
            firmwareLength = vLength;
            break;
        case Key::Region:
            region = parseNumber(v, vLength);
            break;
        }
    }
    decide();
    return 0;
}

/* ---- Act ------------------------------------------------------------------------ */

namespace {

constexpr size_t kFirmwareNameMax = sizeof(norv_secvid_fw_desc::name) - 1;  // the last byte stays NUL

constexpr const char kPrivateHeap[] = NORV_SECVID_HEAP_VPU_PRIVATE;
constexpr const char kProtectedHeap[] = NORV_SECVID_HEAP_VPU_PROTECTED;
constexpr const char kMediaHeap[] = NORV_SECVID_HEAP_MEDIA_PROTECTED;

/* The reply of each request kind: one row per kind, indexed by RequestType. */
struct Reply {
    const char *method;      // the reply method, which its log lines name
    const char *attribute;   // of the requesting device
    size_t attributeLength;  // without its NUL
    size_t length;           // bytes written in one write
    const char *failure;     // logged when the write takes less
    bool logsFields;         // the firmware reply's fields are logged once the attribute is open
};

template <size_t N>
constexpr Reply replyRow(const char *method, const char (&attribute)[N], size_t length, const char *failure,
                         bool logsFields)
{
    return {method, attribute, N - 1, length, failure, logsFields};
}

constexpr Reply kReplies[] = {
    {nullptr, nullptr, 0, 0, nullptr, false},
    replyRow("sendFirmware", "firmware", sizeof(FirmwareReply), "Error: Failed to send firmware descriptor\n", true),
    replyRow("sendMemory", "memory", sizeof(int32_t), "Error: Failed to send memory fd\n", false),
    replyRow("ackInitHw", "hardware", sizeof(int32_t), "Error: Failed to send vpu initializion result\n", false),
};
static_assert(std::size(kReplies) == kHardwareRequest + 1, "a reply per request kind");

/* Memory requests: the heap by REGION=; a request without one gets protected VPU memory. */
const char *heapForRegion(int32_t region)
{
    switch (region) {
    case 0:
        return kProtectedHeap;
    case 1:
        return kMediaHeap;
    default:
        return kPrivateHeap;
    }
}

}  // namespace

/*
 * A request is carried out only when it can be answered: it has a plain
 * device path whose attribute path fits, and a firmware request names its
 * image. Whatever is refused here costs no session, no buffer and no TEE
 * call, and gets no reply.
 */
void Uevent::decide()
{
    if (isAdd != 1 || type < kFirmwareRequest || type > kHardwareRequest)
        decision = Decision::kIgnore;
    else if (devpath == nullptr)
        decision = Decision::kNoDevpath;
    else if (!devpathIsPlain())
        decision = Decision::kDevpathNotPlain;
    else if (!formatReplyPath())
        decision = Decision::kPathTooLong;
    // Without a name the library could only fail on the bare /lib/firmware/
    // directory; the driver learns of it by the missing reply either way.
    else if (type == kFirmwareRequest && firmwareLength == 0)
        decision = Decision::kNoFirmwareName;
    else
        decision = Decision::kServe;
    if (decision != Decision::kServe)
        replyPath[0] = '\0';
}

bool Uevent::isRequestToServe() const
{
    switch (decision) {
    case Decision::kServe:
        return true;
    case Decision::kIgnore:
        break;
    case Decision::kNoDevpath:
        DAEMON_LOG("Request without DEVPATH ignored.\n");
        break;
    case Decision::kDevpathNotPlain:
        DAEMON_LOG("Request for device path %s ignored: not a plain absolute path.\n",
                   shown(devpath, devpathLength).text);
        break;
    case Decision::kPathTooLong:
        DAEMON_LOG("Request for device path %s ignored: its attribute path exceeds %zu bytes.\n",
                   shown(devpath, devpathLength).text, kAttributePathBytes - 1);
        break;
    case Decision::kNoFirmwareName:
        DAEMON_LOG("Firmware request without FIRMWARE name ignored.\n");
        break;
    }
    return false;
}

/*
 * Replies go to /sys<DEVPATH>/<attribute>. A path that is not absolute or
 * that climbs with ".." could name a file outside /sys, and "." has no use in
 * a device path, so only plain absolute paths are answered.
 */
bool Uevent::devpathIsPlain() const
{
    if (devpathLength == 0 || devpath[0] != '/')
        return false;
    // A "." or ".." component begins with a dot right behind a slash, and
    // the path or its next slash follows it.
    const char *const end = devpath + devpathLength;
    for (const char *dot = devpath; (dot = static_cast<const char *>(memchr(dot, '.', end - dot))) != nullptr;) {
        const char *after = dot + 1;
        if (after < end && *after == '.')
            ++after;
        if (dot[-1] == '/' && (after == end || *after == '/'))
            return false;
        dot = after;
    }
    return true;
}

int Uevent::processEvent()
{
    // Only a request that the parse decided to serve is carried out; a
    // message that is no add request is no request at all.
    if (decision != Decision::kServe)
        return isAdd == 1 ? 0 : -1;

    switch (type) {
    case kFirmwareRequest:
        loadFirmware();
        break;
    case kMemoryRequest: {
        // The length keeps the sign of the request's number: -1 asks for 2^64 - 1 bytes.
        const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(value));
        norv::UniqueFd buffer(allocDmaMemory(heapForRegion(region), length));
        if (!buffer)
            break;
        sendMemory(buffer.get());
        freeDmaMemory(std::move(buffer));
        break;
    }
    case kHardwareRequest: {
        int32_t status = -1;
        if (norv_secvid_send_command(session, NORV_SECVID_CMD_INIT_VPU_HW, &status) != 0)
            DAEMON_LOG("Failed to initialize VPU protected session.\n");
        ackInitHw(status == 0 ? 1 : 0);
        break;
    }
    default:
        break;
    }
    return 0;
}

int Uevent::loadFirmware()
{
    norv_secvid_fw_desc desc;
    memset(&desc, 0, sizeof(desc));
    desc.num_cores = value;
    memcpy(desc.name, firmware, std::min(firmwareLength, kFirmwareNameMax));
    desc.size = NORV_SECVID_FW_BUFFER_SIZE;
    norv::UniqueFd buffer(allocDmaMemory(kPrivateHeap, desc.size));
    if (!buffer) {
        DAEMON_LOG("Failed to allocate %s DMA memory.\n\n", kPrivateHeap);
        return -1;
    }
    desc.fd = buffer.get();

    const int result = norv_secvid_send_command(session, NORV_SECVID_CMD_LOAD_FW, &desc);
    // The descriptor is a temporary output of the trusted application, which
    // may write any of its fields: the buffer answered with and closed is
    // the one allocated here, whatever desc.fd now says.
    if (desc.fd != buffer.get())
        DAEMON_LOG("Firmware command changed the buffer descriptor from %d to %d: ignored.\n", buffer.get(),
                   desc.fd);
    if (result != 0) {
        DAEMON_LOG("Failed to load secure vpu firmware.\n");
        freeDmaMemory(std::move(buffer));
        return -1;
    }
    fwReply.fd = buffer.get();
    fwReply.l2pages = desc.l2pages;
    fwReply.major = desc.major;
    fwReply.minor = desc.minor;
    sendFirmware();
    freeDmaMemory(std::move(buffer));
    return 0;
}

int Uevent::allocDmaMemory(const char *heap, uint64_t length)
{
    norv::UniqueFd heapFd(open(heap, O_RDONLY | O_CLOEXEC));
    if (!heapFd) {
        if (outOfDescriptors(errno))
            DAEMON_LOG_OUT_OF_DESCRIPTORS(__func__, heap, errno);
        return heapFd.get();
    }

    norv::DmaHeapAllocationData data;
    memset(&data, 0, sizeof(data));
    data.len = length;
    data.fd = 0;
    data.fd_flags = O_RDWR | O_CLOEXEC;
    data.heap_flags = 0;
    if (ioctl(heapFd.get(), norv::kDmaHeapIoctlAlloc, &data) < 0) {
        DAEMON_LOG("Failed to allocate DMA memory, region %s, size %zu\n", heap, static_cast<size_t>(length));
        return -1;
    }
    return static_cast<int>(data.fd);
}

void Uevent::freeDmaMemory(norv::UniqueFd buffer)
{
    buffer.reset();  // the driver's own reference keeps the buffer from here on
}

/* ---- Reply ---------------------------------------------------------------------- */

bool Uevent::formatReplyPath()
{
    static constexpr char kSys[] = "/sys";
    const char *const attribute = kReplies[type].attribute;
    const size_t attributeLength = kReplies[type].attributeLength;
    const size_t length = sizeof(kSys) - 1 + devpathLength + 1 + attributeLength;
    if (length >= sizeof(replyPath))
        return false;
    memcpy(replyPath, kSys, sizeof(kSys) - 1);
    memcpy(replyPath + sizeof(kSys) - 1, devpath, devpathLength);
    char *p = replyPath + sizeof(kSys) - 1 + devpathLength;
    *p++ = '/';
    for (size_t i = 0; i <= attributeLength; ++i)  // its NUL too
        p[i] = attribute[i];
    return true;
}

/*
 * One open for writing, one write of the whole reply (as the driver's
 * store() expects it), one close, to the attribute that the parse chose.
 * A reply whose attribute cannot be opened is dropped without a line,
 * unless descriptors ran out.
 */
int Uevent::sendReply(const void *bytes, size_t length)
{
    const Reply &reply = kReplies[decision == Decision::kServe ? type : kNoRequest];
    if (reply.length == 0 || length != reply.length)
        return -1;  // not this request's reply
    norv::UniqueFd attribute(open(replyPath, O_WRONLY));
    if (!attribute) {
        if (outOfDescriptors(errno))
            DAEMON_LOG_OUT_OF_DESCRIPTORS(reply.method, shown(replyPath, strlen(replyPath)).text, errno);
        return -1;
    }
    if (reply.logsFields)
        DAEMON_LOG_AS(reply.method, "fd %d, l2pages 0x%lx, major %d, minor %d\n", fwReply.fd,
                      static_cast<unsigned long>(fwReply.l2pages), fwReply.major, fwReply.minor);
    const ssize_t written = write(attribute.get(), bytes, reply.length);
    attribute.reset();
    if (written != static_cast<ssize_t>(reply.length)) {
        DAEMON_LOG_AS(reply.method, "%s", reply.failure);
        return -1;
    }
    return 0;
}

int Uevent::sendFirmware()
{
    return sendReply(&fwReply, sizeof(fwReply));
}

int Uevent::sendMemory(int fd)
{
    const int32_t reply = fd;
    return sendReply(&reply, sizeof(reply));
}

int Uevent::ackInitHw(int result)
{
    const int32_t reply = result;
    return sendReply(&reply, sizeof(reply));
}
