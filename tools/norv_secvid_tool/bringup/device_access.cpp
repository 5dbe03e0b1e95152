// SPDX-License-Identifier: BSD-2-Clause
#include "device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "heaps.h"

namespace bringup {

namespace {

std::string userName(uid_t uid)
{
    const passwd *pw = getpwuid(uid);
    return pw != nullptr ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

bool processHasGroup(gid_t gid)
{
    if (getegid() == gid)
        return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    }
    return false;
}

// Whether the group database lists the user in the group (what a new login gets).
bool userListedInGroup(uid_t uid, gid_t gid)
{
    const passwd *pw = getpwuid(uid);
    if (pw == nullptr)
        return false;
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0)
            return false;
    }
    for (int i = 0; i < n; ++i) {
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    }
    return false;
}

}  // namespace

const UdevAdvice kTeeUdevAdvice = {
    "video",
    "a udev rule: echo 'KERNEL==\"tee[0-9]*\", SUBSYSTEM==\"tee\", GROUP=\"video\", MODE=\"0660\"' > "
    "/etc/udev/rules.d/60-norv-secvid-tee.rules, then udevadm control --reload && udevadm trigger "
    "--subsystem-match=tee (Debian 12's OP-TEE client ships no rule for /dev/tee*; OP-TEE's own client build "
    "installs one for group tee, which works as well)"};

const UdevAdvice kHeapUdevAdvice = {
    "video",
    "the project's udev rule 60-norv-secvid-heaps.rules (installed with the daemon; it gives vpu_protected and "
    "media_protected to group video, mode 0660), then udevadm control --reload && udevadm trigger "
    "--subsystem-match=dma_heap"};

std::string describeNode(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return path;
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return path + " (mode " + mode + ", owner " + userName(st.st_uid) + ", group " + groupOf(path) + ")";
}

std::string accessRemedy(const std::string &path, const UdevAdvice &advice)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "check the node (ls -l " + path + ")";
    if (geteuid() == 0)
        return "root is refused: check the node's mode (ls -l " + path + ") and the security module's rules";
    const bool groupMayOpen = st.st_gid != 0 && (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0;
    if (!groupMayOpen)
        return "only root may open " + path + ", and joining a group cannot change that: give it to group " +
               advice.group + " with " + advice.rule + "; then add the user to group " + advice.group +
               " (usermod -aG " + advice.group + " <user>) and log in again, or run as root";
    const std::string group = groupOf(path);
    if (processHasGroup(st.st_gid))
        return "this user is in group " + group + " and still refused: check the node's access control list "
               "(getfacl " + path + ") and the security module's rules";
    if (userListedInGroup(geteuid(), st.st_gid))
        return "user " + userName(geteuid()) + " is in group " + group +
               ", but this login started before it joined: log in again (or run newgrp " + group + ")";
    return "add the user to group " + group + " (usermod -aG " + group + " <user>, then log in again) or run as root";
}

}  // namespace bringup
