// SPDX-License-Identifier: BSD-2-Clause
// The sandbox: the fixed paths are the simulator's own tmpfs trees, the
// host's devices still work, firmware files and reset stay inside.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "norv_sim_emulator.h"
#include "norv_sim_tee_device.h"
#include "sim_kernel_fixture.h"

namespace {

// Checks, from inside the test process, that the sandbox has put tmpfs over the fixed paths while
// ordinary device nodes keep working, and that firmware installs and resets act within those
// trees. The tests share that one sandbox, so the reset test first plants and removes entries and
// then looks for the restored state. What cannot be undone, such as dropping uid 0 or installing a
// seccomp filter, happens in a forked child that reports through its exit status. exists() uses
// lstat, so a dangling symbolic link counts as present.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Sandbox, FixedPathsAreFreshTmpfs) {
    EXPECT_EQ(norv_sim_sandbox_active(), 1);
    for (const char *path : {"/dev", "/dev/shm", "/sys", NORV_SIM_FIRMWARE_DIR}) {
        struct statfs fs;
        ASSERT_EQ(statfs(path, &fs), 0) << path;
        // The type of f_type differs between architectures, so the constant is cast to it to keep
        // the comparison free of sign and width mismatches.
        EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC)) << path << " is not the sandbox's";
    }
    EXPECT_FALSE(exists("/sys/kernel")) << "the host's sysfs shows through";
}

TEST(Sandbox, HostDevicesWork) {
    UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(null.valid());
    EXPECT_EQ(write(null.get(), "x", 1), 1);
    UniqueFd zero(open("/dev/zero", O_RDONLY | O_CLOEXEC));
    // Starts at 1 so that the 0 checked below must have been stored by the read.
    char c = 1;
    ASSERT_EQ(read(zero.get(), &c, 1), 1);
    EXPECT_EQ(c, 0);
    UniqueFd urandom(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read(urandom.get(), &c, 1), 1);
    UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    // Cleared first, so that a stale errno cannot pass for the ENOSPC that /dev/full gives on a
    // write.
    errno = 0;
    EXPECT_EQ(write(full.get(), "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    // lstat follows /dev/fd but not the last component, so this needs descriptor 0 to be open and
    // does not care what it refers to.
    EXPECT_TRUE(exists("/dev/fd/0"));
}

TEST(Sandbox, FirmwareInstall) {
    ASSERT_EQ(norv_sim_firmware_install("vendor/sub/vpu.bin", "image", 5), 0);
    EXPECT_EQ(slurp(std::string(NORV_SIM_FIRMWARE_DIR) + "/vendor/sub/vpu.bin"), "image");
    // The second content is shorter on purpose: written over "image" without truncation it would
    // read back as "v2age".
    ASSERT_EQ(norv_sim_firmware_install("vendor/sub/vpu.bin", "v2", 2), 0);
    EXPECT_EQ(slurp(std::string(NORV_SIM_FIRMWARE_DIR) + "/vendor/sub/vpu.bin"), "v2") << "replaced, not appended";
    // The rule is about the name's components, not where the path ends up: "a/../b.bin" would stay
    // inside the directory and is refused all the same. "dir/" is refused because it names no
    // file.
    for (const char *bad : {"../escape.bin", "/abs.bin", "a/../b.bin", "a/./b.bin", "", "dir/"}) {
        errno = 0;
        EXPECT_EQ(norv_sim_firmware_install(bad, "x", 1), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
}

TEST(Sandbox, ResetEmptiesSysAndFirmwareAndRestoresHeaps) {
    ASSERT_EQ(norv_sim_firmware_install("reset-probe.bin", "x", 1), 0);
    // mkdir makes one level only, so /sys/devices has to exist in the sandbox already.
    ASSERT_EQ(mkdir("/sys/devices/reset-probe", 0755), 0);
    ASSERT_EQ(norv_sim_heap_create("/dev/dma_heap/extra", 4096, 0), 0);
    // A missing standard heap shows that reset puts things back as well as removing extras.
    ASSERT_EQ(unlink(NORV_SIM_HEAP_VPU_PRIVATE), 0);

    ASSERT_EQ(norv_sim_sandbox_reset(), 0);
    EXPECT_FALSE(exists(std::string(NORV_SIM_FIRMWARE_DIR) + "/reset-probe.bin"));
    EXPECT_FALSE(exists("/sys/devices/reset-probe"));
    // What stays is the TEE devices' description, as the sandbox made it.
    char driver[128] = {};
    // readlink does not terminate its result; the zeroed array and the size one short of it leave
    // a NUL for the string comparison.
    EXPECT_GT(readlink("/sys/class/tee/tee0/device/driver", driver, sizeof driver - 1), 0);
    EXPECT_STREQ(driver, "../../../bus/platform/drivers/" NORV_SIM_TEE_DRIVER);
    EXPECT_FALSE(exists("/dev/dma_heap/extra"));
    for (const char *heap : {NORV_SIM_HEAP_VPU_PRIVATE, NORV_SIM_HEAP_VPU_PROTECTED, NORV_SIM_HEAP_MEDIA_PROTECTED}) {
        UniqueFd fd(open(heap, O_RDONLY | O_CLOEXEC));
        // A heap path that merely exists is not enough; a buffer has to come out of it.
        UniqueFd buf(alloc_from(fd.get(), 1));
        EXPECT_TRUE(buf.valid()) << heap;
    }
}

TEST(Sandbox, OtherUidsWhenRealRoot) {
    if (!norv_sim_sandbox_can_setuid()) GTEST_SKIP() << "only uid 0 is mapped (tests run as an ordinary user)";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The group changes first, because a process that has left uid 0 may no longer call
    // setgid(1000). _exit keeps the child from running gtest's exit handlers and flushing copied
    // output buffers.
    if (pid == 0) _exit(setgid(1000) == 0 && setuid(1000) == 0 && getuid() == 1000 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

#if defined(__x86_64__)
// System call numbers have a meaning only together with an architecture, so the filter compares
// this first. The value 0 on other machines makes refuse_unshare() return false.
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// As a container's seccomp profile: unshare() fails with EPERM, everything
// else is allowed. False when no filter can be installed (qemu-user).
bool refuse_unshare() {
    if (kAuditArch == 0) return false;
    // Jump offsets count from the following instruction. A foreign architecture skips 3, from the
    // second instruction to the final ALLOW; a call other than unshare skips 1, over the ERRNO
    // return to the same ALLOW. Adding an instruction means recounting both.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // no_new_privs goes first, since without it the kernel takes a filter only from a caller with
    // CAP_SYS_ADMIN. Both settings survive execl and cannot be taken back, so this belongs in a
    // child process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Where user namespaces are refused, entering the sandbox fails at once with
// its message; no process of it waits for anything (the uid map helper of
// real root among them). norv_sim_sandbox_run runs outside the sandbox in
// view: a mount namespace of its own with another tmpfs on /sys.
TEST(Sandbox, RefusedUnshareFailsAtOnce) {
    if (!norv_sim::emulator_command().empty())
        GTEST_SKIP() << "behind an emulator: no seccomp filter reaches the program";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    UniqueFd read_end(out[0]);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);  // the helper joins the group, so that a hang is killed whole
        // Has to come before the filter, which refuses unshare() from then on. The exit codes 100,
        // 101 and 102 tell the parent which step failed.
        if (unshare(CLONE_NEWNS) != 0 || mount("other", "/sys", "tmpfs", 0, nullptr) != 0) _exit(100);
        if (!refuse_unshare()) _exit(101);
        // The copy on descriptor 2 does not inherit close-on-exec, so it outlives execl while both
        // pipe ends close.
        dup2(out[1], 2);
        execl(NORV_SIM_SANDBOX_RUN, NORV_SIM_SANDBOX_RUN, "true", static_cast<char *>(nullptr));
        _exit(102);
    }
    // With the parent's write end closed, poll() wakes as soon as the last writer is gone.
    close(out[1]);

    std::string err;
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    // Each round waits at most 100 ms for output and then asks for the child without blocking, so
    // the deadline is noticed even when nothing is written or nobody exits.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {read_end.get(), POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[512];
            ssize_t n = read(read_end.get(), buf, sizeof buf);
            if (n > 0) err.append(buf, static_cast<size_t>(n));
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        // The negative pid addresses the whole process group; the waitpid that follows reaps the
        // child.
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "norv_sim_sandbox_run hangs when unshare() is refused; stderr: " << err;
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 101) GTEST_SKIP() << "no seccomp filter here (an emulator)";
    ASSERT_NE(WEXITSTATUS(status), 100) << "no mount namespace of its own";
    // A failed execl arrives here as 102 and fails the comparison too.
    EXPECT_EQ(WEXITSTATUS(status), 2) << err;
    EXPECT_NE(err.find("norv_sim_sandbox: unshare(user, mount, net)"), std::string::npos) << err;
    // Nothing of it is left: the whole group is gone.
    EXPECT_EQ(kill(-pid, 0), -1);
}

}  // namespace
