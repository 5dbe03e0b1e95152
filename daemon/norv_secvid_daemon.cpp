/*
 * norv_secvid_daemon: the uevent monitor, request parsing and the replies to
 * the VPU kernel driver.
 *
 * Two threads: main only starts and joins the monitor thread, which receives
 * one uevent at a time and handles it completely (a Uevent per message)
 * before it reads the next. SIGINT and SIGTERM clear the run flag.
 */
#include "norv_secvid_daemon.h"

#include <errno.h>
#include <fcntl.h>  // before <linux/dma-heap.h>, which uses its O_* flags
#include <linux/dma-heap.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

static_assert(sizeof(struct dma_heap_allocation_data) == 24, "the heap ioctl takes a 24-byte record");
static_assert(offsetof(struct dma_heap_allocation_data, len) == 0, "dma_heap_allocation_data.len");
static_assert(offsetof(struct dma_heap_allocation_data, fd) == 8, "dma_heap_allocation_data.fd");
static_assert(offsetof(struct dma_heap_allocation_data, fd_flags) == 12, "dma_heap_allocation_data.fd_flags");
static_assert(offsetof(struct dma_heap_allocation_data, heap_flags) == 16, "dma_heap_allocation_data.heap_flags");
static_assert(DMA_HEAP_IOCTL_ALLOC == 0xC0184800u, "DMA_HEAP_IOCTL_ALLOC");

#define DAEMON_LOG(fmt, ...) printf("[%s] %s %d: " fmt, "NORV_SECVID_DAEMON", __func__, __LINE__, ##__VA_ARGS__)

namespace {

constexpr size_t kMessageBufferBytes = 65536;
constexpr int kWaitMs = 500;
constexpr size_t kAttributePathBytes = 256;
constexpr size_t kFirmwareNameMax = 63;
constexpr uint64_t kFirmwareBufferBytes = 0x400000;

/*
 * Receive queue of the uevent socket. The kernel's default (about 208 KiB)
 * holds only a few hundred uevents, and a coldplug or hotplug burst sends
 * thousands while this single thread sits in a firmware load or a TEE
 * session; the kernel then drops uevents, VPU requests among them. 16 MiB
 * (charged twice over by the kernel's bookkeeping, so about 40,000 queued
 * uevents of ordinary size) outlasts a board's coldplug by a wide margin,
 * and costs memory only while uevents are actually queued. udevd takes
 * 128 MiB because it also queues libudev rebroadcasts; we need the kernel's
 * uevents only.
 */
constexpr int kReceiveQueueBytes = 16 * 1024 * 1024;

constexpr const char kPrivateHeap[] = "/dev/dma_heap/vpu_private";
constexpr const char kProtectedHeap[] = "/dev/dma_heap/vpu_protected";
constexpr const char kMediaHeap[] = "/dev/dma_heap/media_protected";

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::atomic<bool> gRunning{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler writes gRunning");
int sktfd = -1;
sem_t m_sem_uevent_monitor;

/* ---- Parsing ------------------------------------------------------------ */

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
    int32_t type;
};

/* Values of TYPE=, matched by their beginning. */
constexpr TypeEntry kTypes[] = {{"firmware", 8, 1}, {"memory", 6, 2}, {"hardware", 8, 3}};

bool startsWith(const char *s, size_t length, const char *prefix, size_t prefixLength)
{
    return length >= prefixLength && memcmp(s, prefix, prefixLength) == 0;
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

/* ---- Requests ----------------------------------------------------------- */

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

/* Closes a request's buffer on every path, through the descriptor's current value. */
class BufferCloser {
public:
    BufferCloser(Uevent &event, const int32_t &fd) : event_(event), fd_(fd) {}
    BufferCloser(const BufferCloser &) = delete;
    BufferCloser &operator=(const BufferCloser &) = delete;
    ~BufferCloser() { event_.freeDmaMemory(fd_); }

private:
    Uevent &event_;
    const int32_t &fd_;
};

/* One write of the whole reply, as the driver's store() expects, then the close. */
ssize_t writeReply(UniqueFd attribute, const void *bytes, size_t length)
{
    const ssize_t written = write(attribute.get(), bytes, length);
    attribute.reset();
    return written;
}

}  // namespace

/* ---- Uevent ------------------------------------------------------------- */

Uevent::Uevent(void *msg, int length)
{
    session = norv_secvid_open_session();
    if (session == nullptr) {
        DAEMON_LOG("Failed to open secure video session.\n");
        return;
    }
    parseEvent(msg, length);
    processEvent();
    norv_secvid_close_session(session);
    session = nullptr;
}

int Uevent::parseEvent(void *msg, int length)
{
    isAdd = 0;
    devpath = nullptr;
    type = 0;
    value = 0;
    region = 0;
    firmware = nullptr;

    char *const text = static_cast<char *>(msg);
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    msgEnd = text + n;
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
            break;
        case Key::Region:
            region = parseNumber(v, vLength);
            break;
        }
    }
    return 0;
}

size_t Uevent::textLength(const char *field) const
{
    return field != nullptr && field < msgEnd ? strnlen(field, static_cast<size_t>(msgEnd - field)) : 0;
}

/*
 * Replies go to /sys<DEVPATH>/<attribute>. A path that is not absolute or
 * that climbs with ".." could name a file outside /sys, and "." has no use in
 * a device path, so only plain absolute paths are answered.
 */
bool Uevent::devpathIsPlain() const
{
    const size_t length = textLength(devpath);
    if (length == 0 || devpath[0] != '/')
        return false;
    for (size_t start = 1; start <= length;) {
        const char *component = devpath + start;
        const char *slash = static_cast<const char *>(memchr(component, '/', length - start));
        const size_t componentLength = slash != nullptr ? static_cast<size_t>(slash - component) : length - start;
        if ((componentLength == 1 && component[0] == '.') ||
            (componentLength == 2 && component[0] == '.' && component[1] == '.'))
            return false;
        start += componentLength + 1;
    }
    return true;
}

int Uevent::processEvent()
{
    if (isAdd != 1)
        return -1;
    if (type < 1 || type > 3)
        return 0;

    // A request that cannot be answered is not carried out: no buffer, no TEE call.
    if (devpath == nullptr) {
        DAEMON_LOG("Request without DEVPATH ignored.\n");
        return 0;
    }
    if (!devpathIsPlain()) {
        DAEMON_LOG("Request for device path %.*s ignored: not a plain absolute path.\n",
                   static_cast<int>(textLength(devpath)), devpath);
        return 0;
    }

    switch (type) {
    case 1:
        loadFirmware();
        break;
    case 2: {
        // The length keeps the sign of the request's number: -1 asks for 2^64 - 1 bytes.
        const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(value));
        const int fd = allocDmaMemory(heapForRegion(region), length);
        if (fd < 0)
            break;
        sendMemory(fd);
        freeDmaMemory(fd);
        break;
    }
    case 3: {
        int32_t status = -1;
        if (norv_secvid_send_command(session, NORV_SECVID_CMD_INIT_VPU_HW, &status) != 0)
            DAEMON_LOG("Failed to initialize VPU protected session.\n");
        ackInitHw(status == 0 ? 1 : 0);
        break;
    }
    }
    return 0;
}

int Uevent::loadFirmware()
{
    // Without a name the library could only fail on the bare /lib/firmware/
    // directory; the driver learns of it by the missing reply either way, so
    // spare it a 4 MiB allocation and a TEE call.
    const size_t nameLength = textLength(firmware);
    if (nameLength == 0) {
        DAEMON_LOG("Firmware request without FIRMWARE name ignored.\n");
        return -1;
    }

    norv_secvid_fw_desc desc;
    memset(&desc, 0, sizeof(desc));
    desc.num_cores = value;
    memcpy(desc.name, firmware, std::min(nameLength, kFirmwareNameMax));
    desc.size = kFirmwareBufferBytes;
    desc.fd = allocDmaMemory(kPrivateHeap, desc.size);
    if (desc.fd < 0) {
        DAEMON_LOG("Failed to allocate %s DMA memory.\n\n", kPrivateHeap);
        return -1;
    }
    // The command may change desc.fd; every later use takes its current value.
    BufferCloser closer(*this, desc.fd);

    if (norv_secvid_send_command(session, NORV_SECVID_CMD_LOAD_FW, &desc) != 0) {
        DAEMON_LOG("Failed to load secure vpu firmware.\n");
        return -1;
    }
    fwReply.fd = desc.fd;
    fwReply.l2pages = desc.l2pages;
    fwReply.major = desc.major;
    fwReply.minor = desc.minor;
    sendFirmware();
    return 0;
}

int Uevent::allocDmaMemory(const char *heap, uint64_t length)
{
    UniqueFd heapFd(open(heap, O_RDONLY | O_CLOEXEC));
    if (heapFd.get() < 0)
        return heapFd.get();

    struct dma_heap_allocation_data data;
    memset(&data, 0, sizeof(data));
    data.len = length;
    data.fd = 0;
    data.fd_flags = O_RDWR | O_CLOEXEC;
    data.heap_flags = 0;
    if (ioctl(heapFd.get(), DMA_HEAP_IOCTL_ALLOC, &data) < 0) {
        DAEMON_LOG("Failed to allocate DMA memory, region %s, size %zu\n", heap, static_cast<size_t>(length));
        return -1;
    }
    return static_cast<int>(data.fd);
}

void Uevent::freeDmaMemory(int fd)
{
    if (fd >= 0)
        close(fd);
}

/* Opens /sys<devpath>/<attribute> for writing; a path beyond 255 characters is cut. */
int Uevent::openAttribute(const char *attribute) const
{
    if (devpath == nullptr)
        return -1;
    char path[kAttributePathBytes];
    snprintf(path, sizeof(path), "/sys%.*s/%s", static_cast<int>(textLength(devpath)), devpath, attribute);
    return open(path, O_WRONLY);
}

int Uevent::sendFirmware()
{
    UniqueFd attribute(openAttribute("firmware"));
    if (attribute.get() < 0)
        return attribute.get();
    DAEMON_LOG("fd %d, l2pages 0x%lx, major %d, minor %d\n", fwReply.fd, static_cast<unsigned long>(fwReply.l2pages),
               fwReply.major, fwReply.minor);
    unsigned char reply[sizeof(FirmwareReply)];
    memcpy(reply, &fwReply, sizeof(reply));
    if (writeReply(std::move(attribute), reply, sizeof(reply)) != static_cast<ssize_t>(sizeof(reply))) {
        DAEMON_LOG("Error: Failed to send firmware descriptor\n");
        return -1;
    }
    return 0;
}

int Uevent::sendMemory(int fd)
{
    UniqueFd attribute(openAttribute("memory"));
    if (attribute.get() < 0)
        return attribute.get();
    const int32_t reply = fd;
    if (writeReply(std::move(attribute), &reply, sizeof(reply)) != static_cast<ssize_t>(sizeof(reply))) {
        DAEMON_LOG("Error: Failed to send memory fd\n");
        return -1;
    }
    return 0;
}

int Uevent::ackInitHw(int result)
{
    UniqueFd attribute(openAttribute("hardware"));
    if (attribute.get() < 0)
        return attribute.get();
    const int32_t reply = result;
    if (writeReply(std::move(attribute), &reply, sizeof(reply)) != static_cast<ssize_t>(sizeof(reply))) {
        DAEMON_LOG("Error: Failed to send vpu initializion result\n");
        return -1;
    }
    return 0;
}

/* ---- Uevent socket and monitor thread ----------------------------------- */

namespace {

/*
 * Every uevent datagram passes here, and only the kernel's own get through.
 * The socket's port id is our process id, and any process that may send on
 * this protocol (every local user on older kernels, CAP_NET_ADMIN holders on
 * current ones) can unicast to it: without these checks it could make this
 * root daemon allocate buffers and write sysfs files. Returns the
 * message length (at most `capacity`, longer datagrams are cut), or 0 or -1
 * for nothing to handle.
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
    // 1. The kernel sends from port id 0; user space (forgers, udevd) never can.
    if (msg.msg_namelen < sizeof(source) || source.nl_family != AF_NETLINK || source.nl_pid != 0)
        return 0;
    // 2. With SO_PASSCRED every datagram carries its sender's credentials.
    const struct ucred *credentials = nullptr;
    if ((msg.msg_flags & MSG_CTRUNC) == 0) {
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len == CMSG_LEN(sizeof(struct ucred)))
                credentials = reinterpret_cast<const struct ucred *>(CMSG_DATA(c));
        }
    }
    if (credentials == nullptr)
        return 0;
    // 3. The kernel's uevents carry uid 0.
    if (credentials->uid != 0)
        return 0;
    return count;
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

void daemon_signal_handler(int)
{
    gRunning = false;
}

int openUeventSocket()
{
    struct sockaddr_nl address;
    memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_pad = 0;
    address.nl_pid = static_cast<__u32>(getpid());
    address.nl_groups = 0xFFFFFFFFu;

    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT));
    if (fd.get() < 0)
        return -1;
    // Without credentials on every datagram the kernel's uevents could not be
    // told from forged ones, and all would be dropped: better not to start.
    const int on = 1;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        return -1;
    raiseReceiveQueue(fd.get());
    if (bind(fd.get(), reinterpret_cast<const struct sockaddr *>(&address), sizeof(address)) != 0)
        return -1;
    sktfd = fd.release();
    return sktfd;
}

int wait_event(int ms)
{
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(sktfd, &readSet);
    struct timeval timeout;
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = (ms % 1000) * 1000;
    return select(sktfd + 1, &readSet, nullptr, nullptr, &timeout);
}

void *monitorUevent(void *)
{
    sem_post(&m_sem_uevent_monitor);

    UniqueFd socketFd(openUeventSocket());
    if (socketFd.get() < 0) {
        DAEMON_LOG("Failed to open uevent socket.\n");
        return nullptr;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kMessageBufferBytes]);
    if (!buffer) {
        DAEMON_LOG("Failed to allocate message buffer.\n");
        socketFd.reset();
        sktfd = -1;
        return nullptr;
    }
    memset(buffer.get(), 0, kMessageBufferBytes);

    while (gRunning) {
        if (wait_event(kWaitMs) <= 0)
            continue;
        const int count = receiveKernelUevent(sktfd, buffer.get(), kMessageBufferBytes);
        if (count > 0) {
            Uevent event(buffer.get(), count);
        }
    }

    socketFd.reset();
    sktfd = -1;
    return nullptr;
}

}  // namespace

int main()
{
    gRunning = true;
    signal(SIGINT, daemon_signal_handler);
    signal(SIGTERM, daemon_signal_handler);
    sem_init(&m_sem_uevent_monitor, 0, 0);

    pthread_t monitor;
    if (pthread_create(&monitor, nullptr, monitorUevent, nullptr) != 0) {
        DAEMON_LOG("Failed to create input thread.\n");
        return -1;
    }
    // sem_wait fails with EINTR on any signal, restartable handlers or not;
    // the semaphore must outlive the monitor's post.
    while (sem_wait(&m_sem_uevent_monitor) != 0 && errno == EINTR) {
    }
    sem_destroy(&m_sem_uevent_monitor);
    pthread_join(monitor, nullptr);
    return 0;
}
