// SPDX-License-Identifier: BSD-2-Clause
// An input that another writer shrinks while a decrypt reads it: what the
// header states, shown. The read goes through a shared mapping, so a shrink
// below in_len during the command can raise SIGBUS in the caller; an input
// sealed against shrinking is safe.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "lib_test_support.h"
#include "norv_sim_platform.h"

namespace {

using norv_test::EmptyTeeTest;

constexpr size_t kInput = 1 << 20;  // a long copy: a wide window for the shrink
constexpr size_t kOutput = 2 << 20;

// A memfd holding kInput bytes, sealed with `seals` (0 for none).
int input_memfd(unsigned seals) {
    norv::UniqueFd fd(memfd_create("shrinking-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    std::vector<uint8_t> bytes(kInput, 0x5A);
    if (!fd.valid() || pwrite(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        (seals != 0 && fcntl(fd.get(), F_ADD_SEALS, seals) != 0))
        return -1;
    return fd.release();
}

// Truncates the input to nothing and restores its size, over and over,
// until stopped; counts the truncations that the kernel allowed.
class Shrinker {
public:
    explicit Shrinker(int fd)
        : thread_([this, fd] {
              while (!stop_.load()) {
                  if (ftruncate(fd, 0) == 0) ++shrunk_;
                  if (ftruncate(fd, static_cast<off_t>(kInput)) != 0) break;
              }
          }) {}
    ~Shrinker() { stop(); }
    Shrinker(const Shrinker &) = delete;
    Shrinker &operator=(const Shrinker &) = delete;
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int shrunk() const { return shrunk_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> shrunk_{0};
    std::thread thread_;
};

int decrypt(norv_secvid_context *session, int in, int out) {
    norv_secvid_bitstream_req req;
    std::memset(&req, 0, sizeof req);
    req.in_fd = in;
    req.in_len = kInput;
    req.out_fd = out;
    req.out_size = kOutput;
    return norv_secvid_send_command(session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req);
}

TEST_F(EmptyTeeTest, InputSealedAgainstShrinkingIsSafe) {
    norv_secvid_context *session = open_session();
    ASSERT_NE(session, nullptr);
    const int in = track_fd(input_memfd(F_SEAL_SHRINK));
    const int out = track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kOutput));
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    Shrinker shrinker(in);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(decrypt(session, in, out), 0) << i;
    shrinker.stop();
    EXPECT_EQ(shrinker.shrunk(), 0) << "the seal let the input shrink";
}

// The documented limit: without the seal, a shrink while the TEE client
// library copies the input ends the caller with SIGBUS (the simulator's
// libteec and OP-TEE's over the simulated driver both copy it). The decrypts
// run in a child process, with the sanitizers' own SIGBUS handling taken out.
TEST_F(EmptyTeeTest, UnsealedInputShrunkDuringADecryptRaisesSigbus) {
    EXPECT_EXIT(
        {
            signal(SIGBUS, SIG_DFL);
            const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(quiet, STDOUT_FILENO);  // "Invalid bitstream input" when a check sees it shrunk
            norv_secvid_context *session = norv_secvid_open_session();
            const int in = input_memfd(0);
            const int out = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kOutput);
            if (session == nullptr || in < 0 || out < 0) _exit(2);
            Shrinker shrinker(in);
            for (int i = 0; i < 100000; ++i) decrypt(session, in, out);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
