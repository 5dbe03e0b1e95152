// SPDX-License-Identifier: BSD-2-Clause
/*
 * norv_secvid_daemon: the uevent monitor, request parsing and the replies to
 * the VPU kernel driver, in the order a message flows through them: the
 * frame (main, signals, the monitor thread and its socket), the receive
 * thread with the sender check, the parse, the decision, the request's work,
 * the reply.
 *
 * Three threads. main only starts and joins the monitor thread. The monitor
 * opens the socket, starts the receive thread and handles the requests one
 * at a time, in their order of arrival. The receive thread reads every
 * datagram as soon as it comes and decides about it there and then (sender
 * check, parse, decision): other devices' uevents are dropped at once, and
 * requests are handed to the monitor through a bounded queue. A request
 * holds the monitor in TEE calls for a millisecond or so, and a storm sends
 * a uevent every microsecond or two: were the socket read only between
 * requests, its queue would overflow, and the kernel then drops everything
 * until it has been read empty.
 *
 * SIGINT and SIGTERM clear the run flag. They are blocked in every thread
 * (main blocks them before it starts any) and taken synchronously by the
 * receive thread, from a signal descriptor that it waits on together with
 * the socket: a stop wakes it at once, it wakes the monitor, and no signal
 * is ever delivered to a handler, so none can fall between a test of the
 * flag and the wait, and no call anywhere is interrupted.
 */
#include "norv_secvid_daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#ifdef NORV_SECVID_HAVE_SD_NOTIFY
#include <systemd/sd-daemon.h>
#endif

#include "dma_heap_uapi.h"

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
// The exit status when the daemon cannot go on: its socket or its signal
// descriptor cannot be opened, its buffers cannot be allocated, its receive
// thread cannot be started, or waiting on the socket fails.
// Nothing can be received, so the daemon ends and leaves the restart to the
// service manager.
constexpr int kExitMonitorFailed = 1;

/*
 * Receive queue of the uevent socket. The kernel's default (about 208 KiB)
 * holds only a few hundred uevents, and a coldplug or hotplug burst sends
 * thousands at once; once the queue overflows, the kernel drops every uevent
 * for the socket until it has been read empty, VPU requests among them. So
 * the daemon asks for what udevd asks for. The size is a limit, not an
 * allocation: the kernel charges each queued uevent (about 830 bytes of its
 * accounting, which counts twice the size given) only while it waits.
 */
constexpr int kReceiveQueueBytes = 128 * 1024 * 1024;

/*
 * Requests received and not yet handled. A request costs a TEE session and
 * its work (a millisecond or so), so a full queue is a second of work: while
 * it is full nothing more is received, and later uevents wait in the
 * kernel's queue. A power of two, for the ring's index.
 */
constexpr size_t kPendingUevents = 1024;
static_assert((kPendingUevents & (kPendingUevents - 1)) == 0, "a power of two");

std::atomic<bool> gRunning{false};
static_assert(std::atomic<bool>::is_always_lock_free, "gRunning is shared without a lock");
// The uevent socket: opened by the monitor before it starts the receive
// thread, read by that thread alone, closed by the monitor once it has
// joined it.
norv::UniqueFd sktfd;
sem_t m_sem_uevent_monitor;

/* Storage of one waiting Uevent: constructed in place, never copied. */
struct UeventSlot {
    alignas(Uevent) unsigned char bytes[sizeof(Uevent)];
};

/*
 * The messages that were received and decided but not handled yet, in their
 * order of arrival: a ring of kPendingUevents slots between the receive
 * thread, which constructs each Uevent in the next free slot, and the
 * monitor, which handles the oldest. A slot belongs to the receive thread
 * while it is free and to the monitor once it is handed over; the lock
 * guards only the count and the hand-over.
 */
class PendingUevents {
public:
    explicit PendingUevents(UeventSlot *slots) : slots_(slots) {}
    PendingUevents(const PendingUevents &) = delete;
    PendingUevents &operator=(const PendingUevents &) = delete;
    ~PendingUevents();

    // The receive thread's side.
    /* Waits up to `ms` for a free slot; false when none came. Once per round of receives. */
    bool waitForRoom(int ms);
    /* Whether a slot is free, without waiting; before each receive. A full queue is said once until it empties. */
    bool hasRoom();
    /* Decides about the message in the next free slot and hands it over when it has work. */
    void receive(void *msg, int length);
    /* The receive thread ends; `status` is the daemon's exit status. */
    void stopReceiving(int status);

    // The monitor's side.
    /* Waits for the oldest waiting message; null once nothing more will come. */
    Uevent *waitForOldest();
    /* Lets go of the oldest message, once handled. */
    void dropOldest();
    size_t size();
    int receiverStatus();

private:
    void *slot(size_t i) const { return slots_[i & (kPendingUevents - 1)].bytes; }

    UeventSlot *slots_;
    std::mutex lock_;
    std::condition_variable handedOver_;  // a message, or the receive thread's end
    std::condition_variable freed_;       // a slot
    size_t first_ = 0;                    // the oldest message's slot
    size_t count_ = 0;
    bool receiving_ = true;
    int receiverStatus_ = 0;
    // The receive thread's own: where the next message goes, and how many
    // slots were free when it last looked (the monitor only frees more).
    size_t next_ = 0;
    size_t free_ = kPendingUevents;
    bool fullSaid_ = false;
};

void daemon_signal_handler(int);
void *monitorUevent(void *);
int openUeventSocket();
void *receiveUevents(void *receiver);
int handleRequests(PendingUevents &pending);

/* What the receive thread works with. */
struct Receiver {
    PendingUevents *pending;
    char *buffer;  // the message buffer: only the receive thread writes it
    int stopFd;    // the signal descriptor of the stop signals
};

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

constexpr int kExitUsage = 2;
constexpr char kUsage[] = "usage: norv_secvid_daemon [-h | --help | --version]\n";

/* The only arguments: -h or --help, and --version, each alone. The daemon itself takes none. */
int answerArguments(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("norv_secvid_daemon %s\n", NORV_SECVID_VERSION);
        return 0;
    }
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s\n"
               "Answers the VPU kernel driver's firmware, memory and hardware requests (kernel\n"
               "uevents) through the secure video trusted application, until SIGINT or SIGTERM.\n"
               "Without arguments it runs; it has no options and no configuration.\n"
               "\n"
               "  -h, --help  show this text\n"
               "  --version   show the version\n",
               kUsage);
        return 0;
    }
    fputs(kUsage, stderr);
    return kExitUsage;
}

}  // namespace

/* ---- Frame: main, signals, monitor thread ---------------------------------- */

int main(int argc, char **argv)
{
    if (argc > 1)
        return answerArguments(argc, argv);

    gRunning = true;
    // The threads inherit this mask: a stop signal waits in the kernel
    // until the receive thread reads it from its signal descriptor.
    const sigset_t stop = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    sem_init(&m_sem_uevent_monitor, 0, 0);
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

namespace {

/* A stop signal, as the receive thread reads it: clears the run flag and does nothing else. */
void daemon_signal_handler(int)
{
    gRunning = false;
}

/* The descriptor that the stop signals are read from; they are blocked already. */
norv::UniqueFd openStopSignals()
{
    const sigset_t stop = stopSignals();
    return norv::UniqueFd(signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
}

/* Takes the stop signals that wait on `fd`, without waiting. */
void takeStopSignals(int fd)
{
    struct signalfd_siginfo info[2];
    for (ssize_t n; (n = read(fd, info, sizeof(info))) > 0;) {
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(info[0])); ++i)
            daemon_signal_handler(static_cast<int>(info[i].ssi_signo));
    }
}

/* Tells the service manager that uevents are heard from now on. */
void notifyReady()
{
#ifdef NORV_SECVID_HAVE_SD_NOTIFY
    sd_notify(0, "READY=1");
#endif
}

/*
 * Opens the socket and the buffers, starts the receive thread and handles
 * what it hands over. The thread's result is the daemon's exit status.
 */
void *monitorUevent(void *)
{
    sem_post(&m_sem_uevent_monitor);

    int status = kExitMonitorFailed;
    norv::UniqueFd stopFd;
    if (openUeventSocket() < 0) {
        const int error = errno;
        DAEMON_LOG("Failed to open uevent socket.\n");
        DAEMON_LOG("Cause: %s.\n", strerror(error));
    } else if (stopFd = openStopSignals(); !stopFd) {
        DAEMON_LOG("Failed to open signal descriptor: %s.\n", strerror(errno));
    } else if (std::unique_ptr<char[]> buffer(new (std::nothrow) char[kMessageBufferBytes]); !buffer) {
        DAEMON_LOG("Failed to allocate message buffer.\n");
    } else if (std::unique_ptr<UeventSlot[]> slots(new (std::nothrow) UeventSlot[kPendingUevents]); !slots) {
        // The queue of waiting requests holds messages as well.
        DAEMON_LOG("Failed to allocate message buffer.\n");
    } else {
        memset(buffer.get(), 0, kMessageBufferBytes);
        PendingUevents pending(slots.get());
        Receiver receiver = {&pending, buffer.get(), stopFd.get()};
        pthread_t thread;
        if (const int error = pthread_create(&thread, nullptr, receiveUevents, &receiver); error != 0) {
            DAEMON_LOG("Failed to create receive thread: %s.\n", strerror(error));
        } else {
            notifyReady();
            status = handleRequests(pending);
            pthread_join(thread, nullptr);
            if (status == 0)
                status = pending.receiverStatus();
            if (const size_t left = pending.size())
                DAEMON_LOG("Stopping with %zu received requests not handled.\n", left);
        }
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

/* -1 with errno as it was, whatever closing `fd` does to it. */
int failOpening(norv::UniqueFd &fd)
{
    const int error = errno;
    fd.reset();
    errno = error;
    return -1;
}

/*
 * Bound with port id 0: the kernel gives the socket a port id that no other
 * socket holds (the process id when it is free). A fixed port id, the
 * process id say, could be taken by any local user before the daemon
 * starts, and bind would then fail. On failure errno says why.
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
        return failOpening(fd);
    raiseReceiveQueue(fd.get());
    if (bind(fd.get(), reinterpret_cast<const struct sockaddr *>(&address), sizeof(address)) != 0)
        return failOpening(fd);
    sktfd = std::move(fd);
    return sktfd.get();
}

/*
 * Handles what the receive thread hands over, one message at a time and in
 * order, until a stop signal or the receive thread's end. A request in hand
 * is finished first. Returns the daemon's exit status.
 */
int handleRequests(PendingUevents &pending)
{
    while (Uevent *event = pending.waitForOldest()) {
        event->handle();
        pending.dropOldest();
    }
    return 0;
}

/*
 * Waits for a message on the socket or a stop signal on `stopFd`, and takes
 * the stop signal. Greater than 0 when a message waits, 0 on time-out or
 * stop, -1 on failure with errno set. poll takes any descriptor number,
 * where select's set ends at 1023.
 */
int wait_event(int ms, int stopFd)
{
    struct pollfd fds[2] = {{sktfd.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = poll(fds, 2, ms);
    if (ready <= 0)
        return ready;
    if (((fds[0].revents | fds[1].revents) & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    if (fds[1].revents != 0)
        takeStopSignals(stopFd);
    return fds[0].revents != 0 ? 1 : 0;  // POLLERR too: the receive reports the error
}

/* ---- Receive thread and sender check ------------------------------------------- */

int receiveKernelUevent(int fd, char *buffer, size_t capacity);

/* The line about uevents that the kernel could not queue: one per overflow. */
struct LossReport {
    bool overflowed = false;   // the kernel reported ENOBUFS since the last line about it
    uint32_t droppedSeen = 0;  // the socket's drop count at that line
};

/* The count of datagrams that the kernel dropped for the socket so far, or -1 when it does not say. */
int64_t droppedDatagrams(int fd)
{
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(memory);
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof(uint32_t))
        return -1;
    return memory[SK_MEMINFO_DROPS];
}

/*
 * After an overflow the kernel drops every uevent for the socket until its
 * queue has been read empty; once it is, the socket's drop count says how
 * many were lost, and any of them may have been a request.
 */
void reportOverflow(LossReport &loss)
{
    const int64_t dropped = droppedDatagrams(sktfd.get());
    if (dropped < 0) {
        DAEMON_LOG("Uevent receive queue overflowed: uevents were lost.\n");
    } else {
        const uint32_t lost = static_cast<uint32_t>(dropped) - loss.droppedSeen;
        DAEMON_LOG("Uevent receive queue overflowed: %u uevents were lost; up to %u of them may have been requests.\n",
                   lost, lost);
        loss.droppedSeen = static_cast<uint32_t>(dropped);
    }
    loss.overflowed = false;
}

/*
 * Takes in every datagram that waits on the socket, without waiting: each
 * passes the sender check and gets its decision, and a request is handed
 * over. Returns when the socket is empty, when no slot is free (the rest
 * waits in the kernel's queue), or after kPendingUevents datagrams, so that
 * the stop signals are looked at between rounds however long a storm lasts.
 */
void receiveWaiting(char *buffer, PendingUevents &pending, LossReport &loss)
{
    for (size_t round = 0; gRunning && round < kPendingUevents; ++round) {
        if (!pending.hasRoom())
            return;
        const int count = receiveKernelUevent(sktfd.get(), buffer, kMessageBufferBytes);
        if (count > 0) {
            pending.receive(buffer, count);
            continue;
        }
        if (count == 0 || errno == EINTR)
            continue;
        if (errno == ENOBUFS) {
            // The datagrams queued before the overflow are still there.
            loss.overflowed = true;
            continue;
        }
        if (errno == EAGAIN && loss.overflowed)
            reportOverflow(loss);
        return;  // empty, or a failure that the next round meets again
    }
}

/*
 * The receive thread: until a stop signal, waits for datagrams (or for a
 * free slot) and takes in all that wait. It alone takes the stop signals,
 * which end its wait.
 */
void *receiveUevents(void *argument)
{
    const Receiver &receiver = *static_cast<const Receiver *>(argument);
    PendingUevents &pending = *receiver.pending;

    LossReport loss;
    int status = 0;
    while (gRunning) {
        if (!pending.waitForRoom(kWaitMs)) {
            takeStopSignals(receiver.stopFd);  // a full queue still stops
            continue;
        }
        const int ready = wait_event(kWaitMs, receiver.stopFd);
        if (ready < 0 && errno != EINTR) {
            DAEMON_LOG("Failed to wait for uevents: %s.\n", strerror(errno));
            status = kExitMonitorFailed;
            break;
        }
        if (ready > 0)
            receiveWaiting(receiver.buffer, pending, loss);
    }
    if (loss.overflowed)
        reportOverflow(loss);
    pending.stopReceiving(status);
    return nullptr;
}

/*
 * Every uevent datagram passes here, and only the kernel's own get through.
 * The socket's port id can be read in /proc/net/netlink, and any process
 * that may send on this protocol (every local user on older kernels,
 * CAP_NET_ADMIN holders on current ones) can unicast to it: without the
 * sender check it could make this root daemon allocate buffers and write
 * sysfs files. Returns the message length (at most `capacity`, longer
 * datagrams are cut); 0 for a datagram to drop; -1 with errno when nothing
 * was received (EAGAIN: nothing waits).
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

    const int count = static_cast<int>(recvmsg(fd, &msg, MSG_DONTWAIT));
    if (count < 0)
        return -1;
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

namespace {

bool PendingUevents::waitForRoom(int ms)
{
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return count_ < kPendingUevents || !gRunning; });
    free_ = kPendingUevents - count_;
    if (count_ == 0) {
        // All handled: start again at the first slot, so that few are ever touched.
        first_ = next_ = 0;
        fullSaid_ = false;
    }
    return free_ > 0;
}

bool PendingUevents::hasRoom()
{
    if (free_ > 0 || waitForRoom(0))
        return true;
    if (!fullSaid_)
        DAEMON_LOG("%zu requests wait: nothing more is received until one is handled.\n", kPendingUevents);
    fullSaid_ = true;
    return false;
}

void PendingUevents::receive(void *msg, int length)
{
    Uevent *const event = new (slot(next_)) Uevent(msg, length);
    if (!event->hasWork()) {
        event->~Uevent();  // another device's uevent: nothing of it is kept
        return;
    }
    ++next_;
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
    free_ = kPendingUevents - count_;
    handedOver_.notify_one();
}

void PendingUevents::stopReceiving(int status)
{
    std::lock_guard<std::mutex> guard(lock_);
    receiving_ = false;
    receiverStatus_ = status;
    handedOver_.notify_one();
}

Uevent *PendingUevents::waitForOldest()
{
    std::unique_lock<std::mutex> guard(lock_);
    // A stop ends the handling at once: the receive thread clears the flag and wakes it.
    while (gRunning && receiving_ && count_ == 0)
        handedOver_.wait_for(guard, std::chrono::milliseconds(kWaitMs));
    if (!gRunning || count_ == 0)
        return nullptr;
    return std::launder(reinterpret_cast<Uevent *>(slot(first_)));
}

void PendingUevents::dropOldest()
{
    std::lock_guard<std::mutex> guard(lock_);
    std::launder(reinterpret_cast<Uevent *>(slot(first_)))->~Uevent();
    ++first_;
    --count_;
    freed_.notify_one();
}

size_t PendingUevents::size()
{
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

int PendingUevents::receiverStatus()
{
    std::lock_guard<std::mutex> guard(lock_);
    return receiverStatus_;
}

PendingUevents::~PendingUevents()
{
    // Both threads are done.
    for (; count_ > 0; --count_, ++first_)
        std::launder(reinterpret_cast<Uevent *>(slot(first_)))->~Uevent();
}

}  // namespace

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

}  // namespace

/*
 * Parses and decides; the work waits for handle(). Nothing of the message
 * is copied unless the decision keeps it.
 */
Uevent::Uevent(void *msg, int length)
{
    parseEvent(msg, length);
    decide();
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
    return 0;
}

/* ---- Decide --------------------------------------------------------------------- */

/* The reply of each request kind. */
struct AttributeReply {
    const char *method;      // the reply method, which its log lines name
    const char *attribute;   // of the requesting device
    size_t attributeLength;  // without its NUL
    size_t length;           // bytes written in one write
    const char *failure;     // logged when the write takes less
    bool logsFields;         // the firmware reply's fields are logged once the attribute is open
};

namespace {

template <size_t N>
constexpr AttributeReply replyRow(const char *method, const char (&attribute)[N], size_t length,
                                  const char *failure, bool logsFields)
{
    return {method, attribute, N - 1, length, failure, logsFields};
}

/* Indexed by RequestType, from kFirmwareRequest on. */
constexpr AttributeReply kReplies[] = {
    replyRow("sendFirmware", "firmware", sizeof(FirmwareReply), "Error: Failed to send firmware descriptor\n", true),
    replyRow("sendMemory", "memory", sizeof(int32_t), "Error: Failed to send memory fd\n", false),
    replyRow("ackInitHw", "hardware", sizeof(int32_t), "Error: Failed to send vpu initializion result\n", false),
};
static_assert(std::size(kReplies) == kHardwareRequest - kFirmwareRequest + 1, "a reply per request kind");

constexpr size_t kFirmwareNameMax = sizeof(norv_secvid_fw_desc::name) - 1;  // the last byte stays NUL

/* Text as a log line shows it (log_escape.h): an attribute path of any length that can be served, whole. */
struct ShownText {
    char text[norv::escapedSize(kAttributePathBytes)];
};

ShownText shown(const char *text)
{
    ShownText s;
    norv::escapeForLog(text, strlen(text), s.text, sizeof(s.text));
    return s;
}

}  // namespace

/*
 * A request is carried out only when it can be answered: it has a plain
 * device path whose attribute path fits, and a firmware request names its
 * image. Whatever is refused here costs no session, no buffer and no TEE
 * call, and gets no reply. What handle() needs of the message (the reply
 * path, the firmware name, the device path a refusal shows) is copied here,
 * as the message's buffer is reused for the next one.
 */
void Uevent::decide()
{
    reply = nullptr;
    replyPath[0] = '\0';
    firmwareName[0] = '\0';
    shownDevpath[0] = '\0';
    if (isAdd != 1) {
        decision = Decision::kNotAnAdd;
        return;
    }
    if (type < kFirmwareRequest || type > kHardwareRequest) {
        decision = Decision::kNoRequestType;
        return;
    }
    reply = &kReplies[type - kFirmwareRequest];
    if (devpath == nullptr)
        decision = Decision::kRefuseWithoutDevpath;
    else if (!devpathIsPlain())
        decision = Decision::kRefuseDevpathNotPlain;
    else if (!formatReplyPath())
        decision = Decision::kRefusePathTooLong;
    // Without a name the library could only fail on the bare /lib/firmware/
    // directory; the driver learns of it by the missing reply either way.
    else if (type == kFirmwareRequest && firmwareLength == 0)
        decision = Decision::kRefuseWithoutFirmwareName;
    else
        decision = Decision::kServe;

    if (decision == Decision::kServe) {
        if (type == kFirmwareRequest) {  // which has a name, as decided above
            const size_t nameLength = std::min(firmwareLength, kFirmwareNameMax);
            memcpy(firmwareName, firmware, nameLength);
            firmwareName[nameLength] = '\0';
        }
        return;
    }
    reply = nullptr;
    replyPath[0] = '\0';
    if (decision == Decision::kRefuseDevpathNotPlain || decision == Decision::kRefusePathTooLong)
        norv::escapeForLog(devpath, devpathLength, shownDevpath, sizeof(shownDevpath));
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

bool Uevent::formatReplyPath()
{
    static constexpr char kSys[] = "/sys";
    const size_t length = sizeof(kSys) - 1 + devpathLength + 1 + reply->attributeLength;
    if (length >= sizeof(replyPath))
        return false;
    char *p = replyPath;
    memcpy(p, kSys, sizeof(kSys) - 1);
    p += sizeof(kSys) - 1;
    memcpy(p, devpath, devpathLength);
    p += devpathLength;
    *p++ = '/';
    memcpy(p, reply->attribute, reply->attributeLength + 1);  // its NUL too
    return true;
}

/* ---- Act ------------------------------------------------------------------------ */

namespace {

constexpr const char kPrivateHeap[] = NORV_SECVID_HEAP_VPU_PRIVATE;
constexpr const char kProtectedHeap[] = NORV_SECVID_HEAP_VPU_PROTECTED;
constexpr const char kMediaHeap[] = NORV_SECVID_HEAP_MEDIA_PROTECTED;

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

/* A request to serve gets a session of its own, opened only for it. */
void Uevent::handle()
{
    if (decision != Decision::kServe) {
        refuse();
        return;
    }
    session = norv_secvid_open_session();
    if (session == nullptr) {
        DAEMON_LOG_AS("Uevent", "Failed to open secure video session.\n");
        if (const int error = descriptorShortage())
            DAEMON_LOG_OUT_OF_DESCRIPTORS("Uevent", "the TEE", error);
        return;
    }
    processEvent();
    norv_secvid_close_session(session);
    session = nullptr;
}

void Uevent::refuse() const
{
    switch (decision) {
    case Decision::kNotAnAdd:
    case Decision::kNoRequestType:
    case Decision::kServe:
        break;
    case Decision::kRefuseWithoutDevpath:
        DAEMON_LOG("Request without DEVPATH ignored.\n");
        break;
    case Decision::kRefuseDevpathNotPlain:
        DAEMON_LOG("Request for device path %s ignored: not a plain absolute path.\n", shownDevpath);
        break;
    case Decision::kRefusePathTooLong:
        DAEMON_LOG("Request for device path %s ignored: its attribute path exceeds %zu bytes.\n", shownDevpath,
                   kAttributePathBytes - 1);
        break;
    case Decision::kRefuseWithoutFirmwareName:
        DAEMON_LOG("Firmware request without FIRMWARE name ignored.\n");
        break;
    }
}

int Uevent::processEvent()
{
    switch (decision) {
    case Decision::kNotAnAdd:
        return -1;
    case Decision::kServe:
        break;
    default:
        return 0;  // an add uevent, and nothing to carry out
    }

    if (type == kFirmwareRequest) {
        loadFirmware();
    } else if (type == kMemoryRequest) {
        // The length keeps the sign of the request's number: -1 asks for 2^64 - 1 bytes.
        const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(value));
        norv::UniqueFd buffer(allocDmaMemory(heapForRegion(region), length));
        if (buffer) {
            sendMemory(buffer.get());
            freeDmaMemory(std::move(buffer));
        }
    } else {  // kHardwareRequest
        int32_t status = -1;
        if (norv_secvid_send_command(session, NORV_SECVID_CMD_INIT_VPU_HW, &status) != 0)
            DAEMON_LOG("Failed to initialize VPU protected session.\n");
        ackInitHw(status == 0 ? 1 : 0);
    }
    return 0;
}

int Uevent::loadFirmware()
{
    norv_secvid_fw_desc desc;
    memset(&desc, 0, sizeof(desc));
    desc.num_cores = value;
    memcpy(desc.name, firmwareName, strlen(firmwareName));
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

int Uevent::sendFirmware()
{
    return sendReply(&fwReply);
}

int Uevent::sendMemory(int fd)
{
    const int32_t bytes = fd;
    return sendReply(&bytes);
}

int Uevent::ackInitHw(int result)
{
    const int32_t bytes = result;
    return sendReply(&bytes);
}

/*
 * One open for writing, one write of the whole reply (as the driver's
 * store() expects it), one close, to the attribute that decide() chose. The
 * daemon runs as root: a link there is not followed, a FIFO does not block
 * the open, and only a regular file (a sysfs attribute is one) is written.
 * A reply whose attribute cannot be opened is dropped without a line,
 * unless descriptors ran out.
 */
int Uevent::sendReply(const void *bytes)
{
    if (reply == nullptr)
        return -1;  // nothing to answer: the request was not served
    norv::UniqueFd attribute(open(replyPath, O_WRONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!attribute) {
        if (outOfDescriptors(errno))
            DAEMON_LOG_OUT_OF_DESCRIPTORS(reply->method, shown(replyPath).text, errno);
        return -1;
    }
    struct stat file;
    if (fstat(attribute.get(), &file) != 0 || !S_ISREG(file.st_mode)) {
        DAEMON_LOG_AS(reply->method, "Reply attribute %s is no regular file: nothing written.\n",
                      shown(replyPath).text);
        return -1;
    }
    if (reply->logsFields)
        DAEMON_LOG_AS(reply->method, "fd %d, l2pages 0x%lx, major %d, minor %d\n", fwReply.fd,
                      static_cast<unsigned long>(fwReply.l2pages), fwReply.major, fwReply.minor);
    const ssize_t written = write(attribute.get(), bytes, reply->length);
    attribute.reset();
    if (written != static_cast<ssize_t>(reply->length)) {
        DAEMON_LOG_AS(reply->method, "%s", reply->failure);
        return -1;
    }
    return 0;
}
