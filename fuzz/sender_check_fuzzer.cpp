// SPDX-License-Identifier: BSD-2-Clause
/*
 * libFuzzer target: the sender check of every received datagram,
 * sentByKernel, on any source address and any control data that recvmsg
 * could hand it. The input is split into the message flags, the source
 * address (of any length) and the control data; each lies in a buffer of
 * exactly its size, so AddressSanitizer sees any read past what recvmsg
 * filled in. A datagram that passes must come from port id 0 with
 * credentials of uid 0.
 */
#include "norv_secvid_daemon.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Control data beyond two credential records gives the walk nothing new.
constexpr size_t kMaxControl = 4 * CMSG_SPACE(sizeof(struct ucred));

bool hasRootCredentials(const struct msghdr &msg)
{
    const auto *p = static_cast<const unsigned char *>(msg.msg_control);
    const size_t end = msg.msg_controllen;
    for (size_t at = 0; at + sizeof(struct cmsghdr) <= end;) {
        struct cmsghdr c;
        memcpy(&c, p + at, sizeof(c));
        if (c.cmsg_len < sizeof(struct cmsghdr) || at + c.cmsg_len > end)
            return false;
        if (c.cmsg_level == SOL_SOCKET && c.cmsg_type == SCM_CREDENTIALS && c.cmsg_len == CMSG_LEN(sizeof(struct ucred))) {
            struct ucred cred;
            memcpy(&cred, p + at + CMSG_LEN(0), sizeof(cred));
            if (cred.uid == 0)
                return true;
        }
        at += CMSG_ALIGN(c.cmsg_len);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int flags = (data[0] & 1) != 0 ? MSG_CTRUNC : 0;
    const size_t nameLength = std::min<size_t>(data[1] % 32, size - 2);
    const size_t controlLength = std::min(size - 2 - nameLength, kMaxControl);

    // Exact sizes (operator new aligns them for any record).
    std::unique_ptr<unsigned char[]> name(new unsigned char[nameLength]);
    memcpy(name.get(), data + 2, nameLength);
    std::unique_ptr<unsigned char[]> control(new unsigned char[controlLength]);
    memcpy(control.get(), data + 2 + nameLength, controlLength);

    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = nameLength > 0 ? name.get() : nullptr;
    msg.msg_namelen = static_cast<socklen_t>(nameLength);
    msg.msg_control = controlLength > 0 ? control.get() : nullptr;
    msg.msg_controllen = controlLength;
    msg.msg_flags = flags;

    if (sentByKernel(&msg)) {
        struct sockaddr_nl source;
        if (nameLength < sizeof(source))
            abort();
        memcpy(&source, name.get(), sizeof(source));
        if (source.nl_family != AF_NETLINK || source.nl_pid != 0 || flags != 0 || !hasRootCredentials(msg))
            abort();
    }
    return 0;
}
