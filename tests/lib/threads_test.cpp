// SPDX-License-Identifier: BSD-2-Clause
// Sessions used on several threads at once, one thread each, as the header
// allows: players that allocate, fill, dump and close buffers, so that each
// new registration gives back the closed ones while the other threads take
// the closed descriptor numbers for their own buffers.
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "lib_test_support.h"
#include "norv_sim_platform.h"

namespace {

using norv_test::EmptyTeeTest;
using norv_test::InstalledTa;

constexpr size_t kIv = 16;
constexpr size_t kPlain = 1024;
constexpr int kThreads = 4;
constexpr int kRounds = 200;  // three tables' worth per thread

// What one player saw, round by round: the first round that went wrong in
// each way (-1: none), and whether its kept buffer stayed registered.
struct Seen {
    bool opened = false;
    int rounds = 0;
    int failed_allocation = -1;
    int failed_command = -1;
    int other_buffer_decrypted = -1;
    int other_buffer_dumped = -1;
    bool kept_registered = false;
};

void first(int *slot, int round) {
    if (*slot < 0) *slot = round;
}

// One player on a session of its own. Every buffer must end up holding the
// plaintext of the player's own input, and hand it back through a dump.
Seen play(unsigned seed) {
    Seen seen;
    norv_secvid_context *session = norv_secvid_open_session();
    if (session == nullptr) return seen;
    seen.opened = true;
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
    std::vector<uint8_t> plain(kPlain);
    if (!kept.valid() || !decrypt(kept.get()) ||
        norv_sim_dmabuf_read(kept.get(), 0, plain.data(), plain.size()) != static_cast<ssize_t>(kPlain)) {
        norv_secvid_close_session(session);
        return seen;
    }

    for (int round = 0; round < kRounds; ++round, ++seen.rounds) {
        const int buffer = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, page);
        if (buffer < 0) {
            first(&seen.failed_allocation, round);
            continue;
        }
        if (!decrypt(buffer)) first(&seen.failed_command, round);
        std::vector<uint8_t> held(kPlain);
        if (norv_sim_dmabuf_read(buffer, 0, held.data(), held.size()) != static_cast<ssize_t>(kPlain) || held != plain)
            first(&seen.other_buffer_decrypted, round);
        std::vector<uint8_t> dumped(kPlain);
        uint64_t count = kPlain;
        norv_secvid_dump_req dump{buffer, dumped.data(), &count};
        if (norv_secvid_send_command(session, NORV_SECVID_CMD_DUMP_DATA, &dump) != 0) first(&seen.failed_command, round);
        if (dumped != plain) first(&seen.other_buffer_dumped, round);
        norv_dma_free_buffer(buffer);
    }
    seen.kept_registered = decrypt(kept.get());
    norv_secvid_close_session(session);
    return seen;
}

TEST_F(EmptyTeeTest, PlayersOnSessionsOfTheirOwn) {
    const InstalledTa bringup(NORV_SIM_TEE_TA_BRINGUP);  // which dumps
    std::vector<Seen> seen(kThreads);
    std::vector<std::thread> players;
    for (int t = 0; t < kThreads; ++t) players.emplace_back([&seen, t] { seen[t] = play(100u + t); });
    for (std::thread &p : players) p.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("player " + std::to_string(t));
        const Seen &s = seen[t];
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(s.rounds, kRounds);
        EXPECT_EQ(s.failed_allocation, -1) << "first round whose allocation failed";
        EXPECT_EQ(s.failed_command, -1) << "first round whose decrypt or dump failed";
        EXPECT_EQ(s.other_buffer_decrypted, -1) << "first round whose decrypt went into another buffer";
        EXPECT_EQ(s.other_buffer_dumped, -1) << "first round whose dump read another buffer";
        EXPECT_TRUE(s.kept_registered) << "the kept buffer lost its registration";
    }
}

}  // namespace
