// SPDX-License-Identifier: BSD-2-Clause
// sentByKernel against the records recvmsg fills in: only port id 0 with
// uid 0 credentials, whole, passes.
#include <linux/netlink.h>
#include <string.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "norv_secvid_daemon.h"

namespace {

// Holds the pieces of a msghdr for a netlink message. A new one looks as if the kernel had sent
// it, so a case changes a single property and check() then assembles the header and asks
// sentByKernel.
struct Datagram {
    sockaddr_nl source{};
    socklen_t sourceLength = sizeof(sockaddr_nl);
    // Room for two records: the constructor writes the first and a case may append one more. The
    // CMSG macros need the alignment of cmsghdr.
    alignas(cmsghdr) unsigned char control[2 * CMSG_SPACE(sizeof(ucred))] = {};
    size_t controlLength = 0;
    int flags = 0;

    Datagram()
    {
        source.nl_family = AF_NETLINK;
        addCredentials(0, SCM_CREDENTIALS, CMSG_LEN(sizeof(ucred)));
    }
    // The length goes into the header only; a full ucred is written and skipped whatever it says.
    // That lets a case announce a record shorter than its data.
    void addCredentials(uid_t uid, int type, size_t length)
    {
        cmsghdr header{};
        header.cmsg_level = SOL_SOCKET;
        header.cmsg_type = type;
        header.cmsg_len = length;
        memcpy(control + controlLength, &header, sizeof(header));
        const ucred credentials = {0, uid, 0};
        // CMSG_LEN(0) is the offset of the data behind the padded header.
        memcpy(control + controlLength + CMSG_LEN(0), &credentials, sizeof(credentials));
        controlLength += CMSG_SPACE(sizeof(ucred));
    }
    bool check()
    {
        msghdr msg{};
        msg.msg_name = &source;
        msg.msg_namelen = sourceLength;
        // Without records the pointer is null, as for a message that came with no control data.
        msg.msg_control = controlLength > 0 ? control : nullptr;
        msg.msg_controllen = controlLength;
        msg.msg_flags = flags;
        return sentByKernel(&msg);
    }
};

TEST(SentByKernel, KernelDatagramPasses)
{
    Datagram d;
    EXPECT_TRUE(d.check());
}

TEST(SentByKernel, EverythingElseIsDropped)
{
    // Setting controlLength to 0 before addCredentials replaces the default record; leaving it
    // alone appends a second one. In credentials_cut_off the header still announces the full
    // record, 28 bytes on a 64-bit system, while controlLength admits just the 16 of the header.
    const struct {
        const char *name;
        void (*change)(Datagram &);
    } cases[] = {
        {"user_space_port_id", [](Datagram &d) { d.source.nl_pid = 4711; }},
        {"other_family", [](Datagram &d) { d.source.nl_family = AF_UNIX; }},
        {"short_address", [](Datagram &d) { d.sourceLength = sizeof(sockaddr_nl) - 1; }},
        {"no_credentials", [](Datagram &d) { d.controlLength = 0; }},
        {"credentials_of_another_uid", [](Datagram &d) { d.controlLength = 0; d.addCredentials(1000, SCM_CREDENTIALS, CMSG_LEN(sizeof(ucred))); }},
        {"truncated_control_data", [](Datagram &d) { d.flags = MSG_CTRUNC; }},
        {"credentials_record_of_wrong_length", [](Datagram &d) { d.controlLength = 0; d.addCredentials(0, SCM_CREDENTIALS, CMSG_LEN(sizeof(ucred) - 4)); }},
        {"other_record_type", [](Datagram &d) { d.controlLength = 0; d.addCredentials(0, SCM_RIGHTS, CMSG_LEN(sizeof(ucred))); }},
        // A credentials record whose data lies beyond the control data received.
        {"credentials_cut_off", [](Datagram &d) { d.controlLength = sizeof(cmsghdr); }},
        // The last credentials record counts.
        {"root_then_other_uid", [](Datagram &d) { d.addCredentials(1000, SCM_CREDENTIALS, CMSG_LEN(sizeof(ucred))); }},
    };
    for (const auto &c : cases) {
        // A fresh datagram for each case, so that changes do not add up.
        Datagram d;
        c.change(d);
        EXPECT_FALSE(d.check()) << c.name;
    }
}

}  // namespace
