// The sandbox: the fixed paths are the simulator's own tmpfs trees, the
// host's devices still work, firmware files and reset stay inside.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "sim_kernel_fixture.h"

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Sandbox, FixedPathsAreFreshTmpfs) {
    EXPECT_EQ(norv_sim_sandbox_active(), 1);
    for (const char *path : {"/dev", "/dev/shm", "/sys", NORV_SIM_FIRMWARE_DIR}) {
        struct statfs fs;
        ASSERT_EQ(statfs(path, &fs), 0) << path;
        EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC)) << path << " is not the sandbox's";
    }
    EXPECT_FALSE(exists("/sys/kernel")) << "the host's sysfs shows through";
}

TEST(Sandbox, HostDevicesWork) {
    Fd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(null.ok());
    EXPECT_EQ(write(null.get(), "x", 1), 1);
    Fd zero(open("/dev/zero", O_RDONLY | O_CLOEXEC));
    char c = 1;
    ASSERT_EQ(read(zero.get(), &c, 1), 1);
    EXPECT_EQ(c, 0);
    Fd urandom(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read(urandom.get(), &c, 1), 1);
    Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    errno = 0;
    EXPECT_EQ(write(full.get(), "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(exists("/dev/fd/0"));
}

TEST(Sandbox, FirmwareInstall) {
    ASSERT_EQ(norv_sim_firmware_install("vendor/sub/vpu.bin", "image", 5), 0);
    EXPECT_EQ(slurp(std::string(NORV_SIM_FIRMWARE_DIR) + "/vendor/sub/vpu.bin"), "image");
    ASSERT_EQ(norv_sim_firmware_install("vendor/sub/vpu.bin", "v2", 2), 0);
    EXPECT_EQ(slurp(std::string(NORV_SIM_FIRMWARE_DIR) + "/vendor/sub/vpu.bin"), "v2") << "replaced, not appended";
    for (const char *bad : {"../escape.bin", "/abs.bin", "a/../b.bin", "a/./b.bin", "", "dir/"}) {
        errno = 0;
        EXPECT_EQ(norv_sim_firmware_install(bad, "x", 1), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
}

TEST(Sandbox, ResetEmptiesSysAndFirmwareAndRestoresHeaps) {
    ASSERT_EQ(norv_sim_firmware_install("reset-probe.bin", "x", 1), 0);
    ASSERT_EQ(mkdir("/sys/devices", 0755), 0);
    ASSERT_EQ(norv_sim_heap_create("/dev/dma_heap/extra", 4096, 0), 0);
    ASSERT_EQ(unlink(NORV_SIM_HEAP_VPU_PRIVATE), 0);

    ASSERT_EQ(norv_sim_sandbox_reset(), 0);
    EXPECT_FALSE(exists(std::string(NORV_SIM_FIRMWARE_DIR) + "/reset-probe.bin"));
    EXPECT_FALSE(exists("/sys/devices"));
    EXPECT_FALSE(exists("/dev/dma_heap/extra"));
    for (const char *heap : {NORV_SIM_HEAP_VPU_PRIVATE, NORV_SIM_HEAP_VPU_PROTECTED, NORV_SIM_HEAP_MEDIA_PROTECTED}) {
        Fd fd(open(heap, O_RDONLY | O_CLOEXEC));
        Fd buf(alloc_from(fd.get(), 1));
        EXPECT_TRUE(buf.ok()) << heap;
    }
}

TEST(Sandbox, OtherUidsWhenRealRoot) {
    if (!norv_sim_sandbox_can_setuid()) GTEST_SKIP() << "only uid 0 is mapped (tests run as an ordinary user)";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(setgid(1000) == 0 && setuid(1000) == 0 && getuid() == 1000 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
