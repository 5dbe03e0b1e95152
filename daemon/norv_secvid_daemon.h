/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * norv_secvid_daemon: answers the VPU kernel driver's requests.
 *
 * The driver raises "add" uevents asking for its secure firmware
 * (TYPE=firmware), a DMA-BUF buffer (TYPE=memory) or the secure
 * initialisation of the VPU (TYPE=hardware). The daemon receives every
 * uevent of the kernel, handles each one by constructing a Uevent, and writes
 * the answer into the requesting device's sysfs attribute (firmware, memory,
 * hardware).
 */
#ifndef NORV_SECVID_DAEMON_H
#define NORV_SECVID_DAEMON_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "norv_secvid_ca.h"
#include "unique_fd.h"

/* The kinds of request, as Uevent::type holds them. */
enum RequestType : int32_t {
    kNoRequest = 0,
    kFirmwareRequest = 1,  /* TYPE=firmware */
    kMemoryRequest = 2,    /* TYPE=memory */
    kHardwareRequest = 3,  /* TYPE=hardware */
};

/*
 * Reply to a firmware request, written as is to /sys<DEVPATH>/firmware. The
 * driver reads these 20 bytes in native byte order: no padding, l2pages at
 * offset 4.
 */
struct __attribute__((packed)) FirmwareReply {
    int32_t fd;        /* descriptor number of the firmware buffer in the daemon */
    uint64_t l2pages;  /* as the trusted application returned it */
    uint32_t major;    /* firmware version */
    uint32_t minor;
};
static_assert(sizeof(FirmwareReply) == 20, "the driver expects a 20-byte firmware reply");
static_assert(offsetof(FirmwareReply, fd) == 0, "FirmwareReply.fd at byte 0");
static_assert(offsetof(FirmwareReply, l2pages) == 4, "FirmwareReply.l2pages at byte 4");
static_assert(offsetof(FirmwareReply, major) == 12, "FirmwareReply.major at byte 12");
static_assert(offsetof(FirmwareReply, minor) == 16, "FirmwareReply.minor at byte 16");

/*
 * Whether a received datagram comes from the kernel: its source port id is
 * 0 and it carries sender credentials (SCM_CREDENTIALS) of uid 0. `msg` is
 * what recvmsg filled in.
 */
bool sentByKernel(const struct msghdr *msg);

/*
 * What the parse decided about a message: a request to carry out, a request
 * refused (each reason has a log line of its own), or nothing to do.
 */
enum class Decision : int32_t {
    kIgnore,           /* no add request of a known TYPE: nothing is done or logged */
    kServe,            /* carry out `type`; its reply goes to replyPath */
    kNoDevpath,        /* refused: nowhere to answer */
    kDevpathNotPlain,  /* refused: not absolute, or a "." or ".." component */
    kPathTooLong,      /* refused: the attribute path exceeds the 255 characters of its buffer */
    kNoFirmwareName,   /* refused: a firmware request without a FIRMWARE value */
};

/* The attribute path's buffer: at most 255 characters and the NUL. */
constexpr size_t kAttributePathBytes = 256;

/*
 * One received uevent and its handling. Constructing it handles the message
 * completely: it parses the message and, for a request that can be served,
 * opens a library session, carries out the request and closes the session
 * again. Any other message opens no session.
 *
 * devpath and firmware point into the message; they are not NUL-terminated
 * when the message's last string runs up to its end, so they are only read
 * up to the lengths that the parse recorded with them.
 */
class Uevent {
public:
    Uevent(void *msg, int length);
    Uevent(const Uevent &) = delete;
    Uevent &operator=(const Uevent &) = delete;

    /* Fills the parsed fields and the decision from a message of `length` bytes; always 0. */
    int parseEvent(void *msg, int length);
    /* -1 when the message is no add request; otherwise 0, whatever became of the request. */
    int processEvent();

    int loadFirmware();
    /* A new buffer's descriptor, or a negative value when none was allocated. */
    int allocDmaMemory(const char *heap, uint64_t length);
    /* Ends the daemon's hold of a buffer that it allocated. */
    void freeDmaMemory(norv::UniqueFd buffer);
    int sendFirmware();
    int sendMemory(int fd);
    int ackInitHw(int result);

    norv_secvid_context *session = nullptr;
    int32_t isAdd = 0;           /* 1 when an ACTION=add entry was seen */
    char *devpath = nullptr;     /* value of DEVPATH=, or null */
    int32_t type = kNoRequest;   /* a RequestType */
    int32_t value = 0;           /* NUMCORES= or SIZE=, whichever came last */
    int32_t region = 0;          /* REGION= */
    char *firmware = nullptr;    /* value of FIRMWARE=, or null */
    FirmwareReply fwReply = {};

    /* Written by parseEvent after the fields above, and read by everything after it. */
    Decision decision = Decision::kIgnore;
    char replyPath[kAttributePathBytes] = {};  /* "/sys<devpath>/<attribute>" when served, else "" */

private:
    /* The decision and the reply path, from the parsed fields. */
    void decide();
    /* Logs why a request is refused; true when it is to be carried out. */
    bool isRequestToServe() const;
    /* Whether devpath is absolute and has no "." or ".." component. */
    bool devpathIsPlain() const;
    /* /sys<devpath>/<attribute> of the request's reply into replyPath; false when it does not fit. */
    bool formatReplyPath();
    /* The one reply routine: `length` bytes from `bytes` to replyPath, as the request's reply. */
    int sendReply(const void *bytes, size_t length);

    /* The text fields' lengths: up to their NUL or the end of the message. */
    size_t devpathLength = 0;
    size_t firmwareLength = 0;
};

#endif /* NORV_SECVID_DAEMON_H */
