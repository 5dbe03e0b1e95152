// SPDX-License-Identifier: BSD-2-Clause
// Sessions used on several threads at once, one thread each, as the header
// allows: players that allocate, fill, dump and close buffers, so that full
// tables give back registrations while the other threads take the closed
// descriptor numbers for their own buffers.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "lib_test_support.h"
#include "norv_sim_platform.h"

namespace {

using norv_test::SimTeeTest;

constexpr size_t kIv = 16;
constexpr size_t kPlain = 1024;
constexpr int kThreads = 4;
constexpr int kRounds = 200;  // three full tables' worth per thread

// One player on a session of its own. Every buffer must end up holding the
// plaintext of the player's own input, and hand it back through a dump.
void play(unsigned seed, std::atomic<int> *rounds_done) {
    norv_secvid_context *session = norv_secvid_open_session();
    ASSERT_NE(session, nullptr);
    std::mt19937 gen(seed);
    std::vector<uint8_t> input(kIv + kPlain);
    for (uint8_t &b : input) b = static_cast<uint8_t>(gen());
    const norv::UniqueFd in(norv_test::memfd_with(input.data(), input.size()));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

    auto decrypt = [&](int out) {
        norv_secvid_bitstream_req req;
        std::memset(&req, 0, sizeof req);
        req.in_fd = in.get();
        req.in_len = input.size();
        req.out_fd = out;
        req.out_size = page;
        return norv_secvid_send_command(session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req) == 0 &&
               req.out_len == kPlain;
    };
    // What the input decrypts to, from a buffer kept open throughout.
    const norv::UniqueFd kept(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, page));
    ASSERT_TRUE(decrypt(kept.get()));
    std::vector<uint8_t> plain(kPlain);
    ASSERT_EQ(norv_sim_dmabuf_read(kept.get(), 0, plain.data(), plain.size()), static_cast<ssize_t>(kPlain));

    for (int round = 0; round < kRounds; ++round) {
        const int buffer = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, page);
        ASSERT_GE(buffer, 0) << round;
        EXPECT_TRUE(decrypt(buffer)) << round;
        std::vector<uint8_t> held(kPlain);
        EXPECT_EQ(norv_sim_dmabuf_read(buffer, 0, held.data(), held.size()), static_cast<ssize_t>(kPlain));
        EXPECT_TRUE(held == plain) << "round " << round << ": the decrypt went into another buffer";
        std::vector<uint8_t> dumped(kPlain);
        uint64_t count = kPlain;
        norv_secvid_dump_req dump{buffer, dumped.data(), &count};
        EXPECT_EQ(norv_secvid_send_command(session, NORV_SECVID_CMD_DUMP_DATA, &dump), 0) << round;
        EXPECT_TRUE(dumped == plain) << "round " << round << ": the dump read another buffer";
        norv_dma_free_buffer(buffer);
        ++*rounds_done;
    }
    EXPECT_TRUE(decrypt(kept.get())) << "the kept buffer lost its registration";
    norv_secvid_close_session(session);
}

TEST_F(SimTeeTest, SessionsOnSeveralThreads) {
    std::atomic<int> rounds_done{0};
    std::vector<std::thread> players;
    for (int t = 0; t < kThreads; ++t) players.emplace_back(play, 100u + t, &rounds_done);
    for (std::thread &p : players) p.join();
    EXPECT_EQ(rounds_done.load(), kThreads * kRounds);
}

}  // namespace
