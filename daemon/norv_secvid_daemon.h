/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * norv_secvid_daemon: answers the VPU kernel driver's requests.
 *
 * The driver raises "add" uevents asking for its secure firmware
 * (TYPE=firmware), a DMA-BUF buffer (TYPE=memory) or the secure
 * initialisation of the VPU (TYPE=hardware). The daemon receives every
 * uevent of the kernel, decides about each one as it receives it (a Uevent
 * per message), and handles the requests one after the other in their order
 * of arrival, writing each answer into the requesting device's sysfs
 * attribute (firmware, memory, hardware).
 */
#ifndef NORV_SECVID_DAEMON_H
#define NORV_SECVID_DAEMON_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "log_escape.h"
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
 * What the daemon does with a message, decided once, as it is received. The
 * first two are dropped at once; the others wait for their turn.
 */
enum class Decision : int32_t {
    kNotAnAdd,                /* no add uevent: nothing to do */
    kNoRequestType,           /* an add uevent without a known TYPE: nothing to do */
    kServe,                   /* carry out `type` and answer to replyPath */
    kRefuseWithoutDevpath,    /* logged, not carried out: nowhere to answer */
    kRefuseDevpathNotPlain,   /* logged, not carried out: not absolute, or a "." or ".." component */
    kRefusePathTooLong,       /* logged, not carried out: the attribute path exceeds 255 characters */
    kRefuseWithoutFirmwareName, /* logged, not carried out: a firmware request without a FIRMWARE value */
};

/* The attribute path's buffer: at most 255 characters and the NUL. */
constexpr size_t kAttributePathBytes = 256;

/* The reply of one request kind: its attribute, its length and its lines. */
struct AttributeReply;

/*
 * One received uevent. The constructor parses the message and decides what
 * to do with it; handle() does that later, when the requests received before
 * it are done: a request to serve gets a library session of its own for its
 * work and its reply, a refused one its line.
 *
 * devpath and firmware point into the message and are valid only until the
 * next one is received; they are not NUL-terminated when the message's last
 * string runs up to its end, so they are only read up to the lengths that
 * the parse recorded with them. What handle() needs of them, decide() has
 * copied.
 */
class Uevent {
public:
    Uevent(void *msg, int length);
    Uevent(const Uevent &) = delete;
    Uevent &operator=(const Uevent &) = delete;

    /* Fills the parsed fields from a message of `length` bytes; always 0. */
    int parseEvent(void *msg, int length);
    /* The decision from the parsed fields, with what handling it needs. */
    void decide();
    /* Whether handle() has anything to do. */
    bool hasWork() const { return decision != Decision::kNotAnAdd && decision != Decision::kNoRequestType; }
    /* Carries out what was decided. */
    void handle();

    /* -1 when the message is no add uevent; otherwise 0, whatever became of the request. */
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

    /* Written by decide(); they do not need the message. */
    Decision decision = Decision::kNotAnAdd;
    const AttributeReply *reply = nullptr;  /* the reply of a request to serve */
    /* "/sys<devpath>/<attribute>" of a request to serve, else "". */
    char replyPath[kAttributePathBytes];
    /* A firmware request's name, cut as the firmware descriptor takes it. */
    char firmwareName[sizeof(norv_secvid_fw_desc::name)];
    /* The device path as the line of a refused request shows it. */
    char shownDevpath[norv::escapedSize(kAttributePathBytes)];

private:
    /* Whether devpath is absolute and has no "." or ".." component. */
    bool devpathIsPlain() const;
    /* /sys<devpath>/<attribute> of `reply` into replyPath; false when it does not fit. */
    bool formatReplyPath();
    /* The line of a refused request. */
    void refuse() const;
    /* The one reply routine: the decided reply's bytes from `bytes` to replyPath. */
    int sendReply(const void *bytes);

    /* The text fields' lengths: up to their NUL or the end of the message. */
    size_t devpathLength = 0;
    size_t firmwareLength = 0;
};

#endif /* NORV_SECVID_DAEMON_H */
