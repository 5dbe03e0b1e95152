// SPDX-License-Identifier: BSD-2-Clause
/*
 * Checks of the processes that the path needs, from /proc: tee-supplicant,
 * and the daemon as the process that holds a uevent socket listening to the
 * kernel's group 1 (/proc/net/netlink, matched to /proc/<pid>/fd by socket
 * inode; whatever port id it is bound to).
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "check.h"
#include "systemd_units.h"

namespace bringup {

namespace {

constexpr const char kSupplicantDevice[] = "/dev/teepriv0";
constexpr int kNetlinkKobjectUevent = 15;
constexpr unsigned long kKernelGroup = 1;  // the kernel's own uevents
constexpr const char kDaemonName[] = "norv_secvid_daemon";
constexpr size_t kCommandNameMax = 15;  // the kernel cuts /proc/<pid>/comm there

std::vector<long> processIds()
{
    std::vector<long> pids;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return pids;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0')
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kernel's short name of the process (kCommandNameMax characters at most).
std::string commandName(long pid)
{
    std::string name = readText("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    return name;
}

// Whether the process runs the daemon: by its short name, or by a word of
// its command line (behind an emulator the program is a later word).
bool runsTheDaemon(long pid, const std::string &name)
{
    if (name == std::string(kDaemonName).substr(0, kCommandNameMax))
        return true;
    const std::string line = readText("/proc/" + std::to_string(pid) + "/cmdline");
    for (size_t at = 0; at < line.size();) {
        const size_t end = line.find('\0', at);
        const std::string word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t slash = word.rfind('/');
        if (word.substr(slash == std::string::npos ? 0 : slash + 1) == kDaemonName)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// Inodes of the uevent sockets (of this network namespace) that joined the kernel's group.
std::set<unsigned long> kernelListenerInodes()
{
    std::set<unsigned long> inodes;
    std::istringstream table(readText("/proc/net/netlink"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string socket, groups, word, last;
        int protocol = -1;
        long portId = 0;
        if (!(fields >> socket >> protocol >> portId >> groups))
            continue;
        while (fields >> word)
            last = word;
        if (protocol == kNetlinkKobjectUevent && (strtoul(groups.c_str(), nullptr, 16) & kKernelGroup) != 0)
            inodes.insert(strtoul(last.c_str(), nullptr, 10));
    }
    return inodes;
}

// Whether `holds` is true of any descriptor of the process, given its
// /proc/<pid>/fd/<n> path; readable false when its descriptors cannot be read.
bool anyDescriptor(long pid, bool *readable, const std::function<bool(const std::string &)> &holds)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR *)> fds(opendir(dir.c_str()), closedir);
    *readable = fds != nullptr;
    if (fds == nullptr)
        return false;
    bool found = false;
    while (const dirent *entry = readdir(fds.get()))
        if (entry->d_name[0] != '.' && holds(dir + "/" + entry->d_name))
            found = true;
    return found;
}

// Whether any descriptor of the process is one of the sockets.
bool holdsOneOf(long pid, const std::set<unsigned long> &inodes, bool *readable)
{
    return anyDescriptor(pid, readable, [&](const std::string &fd) {
        char target[64];
        const ssize_t n = readlink(fd.c_str(), target, sizeof(target) - 1);
        if (n <= 0)
            return false;
        target[n] = '\0';
        unsigned long inode = 0;
        return sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0;
    });
}

// Whether any descriptor of the process is the file `device`.
bool holdsFile(long pid, const struct stat &device, bool *readable)
{
    return anyDescriptor(pid, readable, [&](const std::string &fd) {
        struct stat st;
        return stat(fd.c_str(), &st) == 0 && st.st_dev == device.st_dev && st.st_ino == device.st_ino;
    });
}

}  // namespace

CheckResult checkSupplicant(const TeePlatform &platform)
{
    const char id[] = "tee-supplicant";
    struct stat st;
    if (stat(kSupplicantDevice, &st) != 0)
        return failed(id, std::string("no ") + kSupplicantDevice + ", the device tee-supplicant serves the TEE through",
                      remedyFor(platform,
                                "OP-TEE's driver makes it with /dev/tee0: check the driver's messages (dmesg | grep "
                                "-i optee)",
                                kSimulatedBoardRemedy));
    const std::vector<long> pids = processIds();
    if (pids.empty())
        return skipped(id, "/proc lists no processes here");
    // A process of that name counts when it holds this system's /dev/teepriv0 (as
    // the real one does from its start), or when this user cannot see its descriptors.
    std::string unseen, elsewhere;  // pids of those this user cannot look into, and of those that hold another
    for (long pid : pids) {
        if (commandName(pid) != "tee-supplicant")
            continue;
        bool readable = false;
        if (holdsFile(pid, st, &readable))
            return passed(id, "tee-supplicant runs (pid " + std::to_string(pid) + ") and holds " + kSupplicantDevice);
        std::string &list = readable ? elsewhere : unseen;
        list += (list.empty() ? "" : ", ") + std::to_string(pid);
    }
    if (!unseen.empty())
        return passed(id, "tee-supplicant runs (pid " + unseen + "); " + kSupplicantDevice +
                              " exists, though this user cannot see whether it holds it (run check as root)");
    return failed(id,
                  std::string("no tee-supplicant process holds ") + kSupplicantDevice +
                      (elsewhere.empty() ? "" : " (pid " + elsewhere + " of that name holds no " +
                                                    kSupplicantDevice + " of this system)"),
                  remedyFor(platform, supplicantStartRemedy() + ": without it OP-TEE loads no trusted application",
                            "the simulated board's stand-in is norv_sim_tee_supplicant (build tree only), which "
                            "holds /dev/teepriv0 under that name; " + std::string(kSimulatedBoardRemedy)));
}

CheckResult checkDaemon(const TeePlatform &platform)
{
    const char id[] = "daemon";
    if (access("/proc/net/netlink", R_OK) != 0)
        return skipped(id, "no /proc/net/netlink here to find uevent listeners in");
    const std::set<unsigned long> inodes = kernelListenerInodes();
    const std::vector<long> pids = processIds();
    std::string listeners;     // other processes that hear the kernel's uevents
    std::string unseen;        // daemons whose descriptors this user cannot read
    for (long pid : pids) {
        bool readable = false;
        const bool holds = !inodes.empty() && holdsOneOf(pid, inodes, &readable);
        const std::string name = commandName(pid);
        const bool daemon = runsTheDaemon(pid, name);
        const std::string who = name + " (pid " + std::to_string(pid) + ")";
        if (holds && daemon)
            return passed(id, std::string(kDaemonName) + " runs as pid " + std::to_string(pid) + " (" + name +
                                  ") and listens to the kernel's uevents (group 1)");
        if (holds)
            listeners += (listeners.empty() ? "" : ", ") + who;
        else if (daemon && !readable)
            unseen += (unseen.empty() ? "" : ", ") + who;
    }
    if (!unseen.empty() && !inodes.empty())
        return passed(id, std::string(kDaemonName) + " runs: " + unseen +
                              "; a uevent socket listens to group 1, though this user cannot see whose (run check "
                              "as root to see it)");
    return failed(id,
                  std::string("no ") + kDaemonName + " listens to the kernel's uevents (group 1)" +
                      (listeners.empty() ? "" : "; listening: " + listeners),
                  remedyFor(platform,
                            "start it (systemctl start norv_secvid_daemon) and see its journal (journalctl -u "
                            "norv_secvid_daemon)",
                            "start it inside the simulated board's sandbox, with the simulated kernel's port id "
                            "(sim/kernel/README.md); " + std::string(kSimulatedBoardRemedy)));
}

}  // namespace bringup
