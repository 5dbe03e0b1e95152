// SPDX-License-Identifier: BSD-2-Clause
// The sandbox: private user, mount and network namespaces in which /dev,
// /sys and /lib/firmware are fresh tmpfs trees of the simulator.
//
// The network namespace belongs to the new user namespace, and the kernel
// delivers its uevents only to namespaces of the initial user namespace, so
// no host uevent reaches a test, even when the tests run as real root.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fs_util.h"
#include "norv_sim_platform.h"
#include "norv_sim_tee_device.h"
#include "unique_fd.h"

namespace {

using norv::UniqueFd;

constexpr char kSysSource[] = "norv-sim-sys";

// Host devices bound back into the new /dev.
constexpr const char *kHostNodes[] = {"null", "zero", "full", "random", "urandom", "tty"};

struct Symlink {
    const char *name;
    const char *target;
};
constexpr Symlink kDevLinks[] = {
    {"fd", "/proc/self/fd"},
    {"stdin", "/proc/self/fd/0"},
    {"stdout", "/proc/self/fd/1"},
    {"stderr", "/proc/self/fd/2"},
};

struct DefaultHeap {
    const char *path;
    int is_protected;
};
constexpr DefaultHeap kDefaultHeaps[] = {
    {NORV_SIM_HEAP_VPU_PRIVATE, 0},
    {NORV_SIM_HEAP_VPU_PROTECTED, 1},
    {NORV_SIM_HEAP_MEDIA_PROTECTED, 1},
};

int fail(const char *what, const std::string &detail = std::string()) {
    int err = errno;
    std::fprintf(stderr, "norv_sim_sandbox: %s%s%s: %s\n", what, detail.empty() ? "" : " ", detail.c_str(),
                 std::strerror(err));
    errno = err;
    return -1;
}

bool write_proc(const char *path, const std::string &text) {
    UniqueFd fd(open(path, O_WRONLY | O_CLOEXEC));
    return fd.valid() && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int mount_tmpfs(const std::string &where, const char *source, const char *mode) {
    std::string opts = std::string("mode=") + mode;
    if (mount(source, where.c_str(), "tmpfs", MS_NOSUID, opts.c_str()) != 0) return fail("mount tmpfs on", where);
    return 0;
}

int create_default_heaps() {
    if (!norv_sim::make_dirs("/dev/dma_heap")) return fail("mkdir /dev/dma_heap");
    for (const DefaultHeap &h : kDefaultHeaps)
        if (norv_sim_heap_create(h.path, NORV_SIM_HEAP_DEFAULT_CAPACITY, h.is_protected) != 0)
            return fail("create heap", h.path);
    // And the TEE driver's nodes, for OP-TEE's libteec (norv_sim_tee_device.h).
    if (norv_sim_tee_devices_create_default() != 0) return fail("create", NORV_SIM_TEE_DEVICE);
    return 0;
}

// Where /lib/firmware is, with symbolic links of the host resolved (on a
// merged /usr it is /usr/lib/firmware).
std::string firmware_dir() {
    char resolved[PATH_MAX];
    if (realpath(NORV_SIM_FIRMWARE_DIR, resolved) != nullptr) return resolved;
    std::string parent = norv_sim::parent_of(NORV_SIM_FIRMWARE_DIR);
    if (realpath(parent.c_str(), resolved) != nullptr) return std::string(resolved) + "/firmware";
    return NORV_SIM_FIRMWARE_DIR;
}

// A host without /lib/firmware: an overlay on the parent folder whose upper
// layer lives in a tmpfs, so the new folder is written nowhere on the host.
// The staging tmpfs is mounted on /sys, which is covered afterwards.
int overlay_firmware_parent(const std::string &fwdir) {
    const std::string parent = norv_sim::parent_of(fwdir);
    if (mount_tmpfs("/sys", "norv-sim-staging", "0755") != 0) return -1;
    if (!norv_sim::make_dirs("/sys/upper") || !norv_sim::make_dirs("/sys/work")) return fail("mkdir staging");
    const std::string base = "lowerdir=" + parent + ",upperdir=/sys/upper,workdir=/sys/work";
    // User namespaces need the user.* xattr flavour on older kernels.
    if (mount("overlay", parent.c_str(), "overlay", 0, (base + ",userxattr").c_str()) != 0 &&
        mount("overlay", parent.c_str(), "overlay", 0, base.c_str()) != 0)
        return fail("overlay on", parent);
    if (umount2("/sys", MNT_DETACH) != 0) return fail("detach staging tmpfs");
    if (mkdir(fwdir.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir", fwdir);
    return 0;
}

int mount_firmware() {
    const std::string fwdir = firmware_dir();
    struct stat st;
    if (stat(fwdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (overlay_firmware_parent(fwdir) != 0) return -1;
    }
    return mount_tmpfs(fwdir, "norv-sim-firmware", "0755");
}

// The new /dev is built on /sys, where the host's devices are still in view
// to be bound from (a bind needs a source in this mount namespace), then
// moved over /dev.
int build_dev() {
    const std::string stage = "/sys";
    if (mount_tmpfs(stage, "norv-sim-dev", "0755") != 0) return -1;
    for (const char *name : kHostNodes) {
        const std::string host = std::string("/dev/") + name;
        const std::string node = stage + "/" + name;
        struct stat st;
        if (stat(host.c_str(), &st) != 0) continue;  // the host has no such device
        UniqueFd target(open(node.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!target.valid()) return fail("create", node);
        if (mount(host.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) return fail("bind", host);
    }
    for (const Symlink &l : kDevLinks)
        if (symlink(l.target, (stage + "/" + l.name).c_str()) != 0) return fail("symlink /dev/", l.name);
    if (mkdir((stage + "/shm").c_str(), 01777) != 0) return fail("mkdir /dev/shm");
    if (mount(stage.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) return fail("move the new /dev");
    if (mount_tmpfs("/dev/shm", "norv-sim-shm", "1777") != 0) return -1;
    return create_default_heaps();
}

// Maps an ordinary user to root of the new namespace; it may write its own
// one-uid map.
bool map_self(uid_t uid, gid_t gid) {
    return write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
           write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

// Real root keeps every uid, so setuid() to any uid works inside. A map of
// more than the caller's own uid must be written by a process of the parent
// namespace that holds CAP_SETUID there: a helper forked before unshare().
//
// The helper waits for one byte on a pipe; when unshare() fails, closing the
// write end lets it go (EOF). So the write end must be this process's only
// copy: the helper closes the one it inherits.
class FullMapHelper {
public:
    bool start() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        UniqueFd read_end(ends[0]);
        go_.reset(ends[1]);
        const pid_t target = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            go_.reset();
            char c;
            int ok = 0;
            if (read(read_end.get(), &c, 1) == 1) {
                const std::string proc = "/proc/" + std::to_string(target);
                ok = write_proc((proc + "/uid_map").c_str(), "0 0 4294967295\n") &&
                     write_proc((proc + "/gid_map").c_str(), "0 0 4294967295\n");
            }
            _exit(ok ? 0 : 1);
        }
        return true;
    }
    // Called after unshare(): the helper writes both maps.
    bool map() {
        int status = 0;
        bool ok = write(go_.get(), "g", 1) == 1 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ok;
    }
    ~FullMapHelper() {
        if (pid_ > 0) {  // unshare() failed: let the helper go
            go_.reset();
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    UniqueFd go_;  // write end of the pipe the helper waits on
    pid_t pid_ = -1;
};

}  // namespace

extern "C" int norv_sim_sandbox_enter(void) {
    if (norv_sim_sandbox_active()) return 0;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();

    FullMapHelper helper;
    if (uid == 0 && !helper.start()) return fail("start the uid map helper");
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
        return fail("unshare(user, mount, net) (one thread only, and user namespaces allowed?)");
    if (!(uid == 0 ? helper.map() : map_self(uid, gid))) return fail("map uids and gids");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("make / private");
    if (mount_firmware() != 0) return -1;  // may use /sys for staging
    if (build_dev() != 0) return -1;
    if (mount_tmpfs("/sys", kSysSource, "0755") != 0) return -1;
    if (norv_sim_tee_sysfs_create() != 0) return fail("describe the TEE devices in /sys");
    return 0;
}

extern "C" int norv_sim_sandbox_active(void) {
    // The last mount on /sys is the one in view.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool active = false;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, devno, root, point, field;
        if (!(f >> id >> parent >> devno >> root >> point) || point != "/sys") continue;
        while (f >> field && field != "-") {
        }
        std::string fstype, source;
        f >> fstype >> source;
        active = fstype == "tmpfs" && source == kSysSource;
    }
    return active ? 1 : 0;
}

extern "C" int norv_sim_sandbox_reset(void) {
    if (!norv_sim_sandbox_active()) {
        errno = EPERM;
        return fail("reset outside the sandbox");
    }
    if (!norv_sim::remove_contents("/sys")) return fail("empty /sys");
    if (!norv_sim::remove_contents(firmware_dir())) return fail("empty", firmware_dir());
    if (!norv_sim::remove_contents("/dev/dma_heap")) return fail("empty /dev/dma_heap");
    if (create_default_heaps() != 0) return -1;
    if (norv_sim_tee_sysfs_create() != 0) return fail("describe the TEE devices in /sys");
    return 0;
}

extern "C" int norv_sim_sandbox_can_setuid(void) {
    std::ifstream in("/proc/self/uid_map");
    unsigned long long inside, outside, count, total = 0;
    while (in >> inside >> outside >> count) total += count;
    return total > 1 ? 1 : 0;
}
