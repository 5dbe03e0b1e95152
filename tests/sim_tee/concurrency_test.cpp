// SPDX-License-Identifier: BSD-2-Clause
// Sessions used from several threads at once, as a media server would.
#include <map>
#include <thread>

#include "sim_tee_fixture.h"

namespace sim_tee_test {
namespace {

// Runs four threads that each repeat a full client life: context, session, registration, one dump,
// then teardown. The threads have their own client objects and share just the source buffer, which
// is filled before they start and only read afterwards. Results are gathered in one failure
// counter per thread and read after the joins. The trace is then counted by call name to show that
// no call was lost or mixed up.
TEST_F(SimTeeTest, SessionsOnSeveralThreads) {
    constexpr int kThreads = 4;
    // The rounds produce 4 * 50 * 7 = 1400 trace lines. The trace keeps 10000, so beyond 357
    // rounds the oldest lines would drop out and the counts below would no longer match.
    constexpr int kRounds = 50;
    Fd shared_buf = make_dmabuf(4096);
    const std::vector<uint8_t> frame = pattern(4096, 2);
    ASSERT_EQ(norv_sim_dmabuf_write(shared_buf.get(), 0, frame.data(), frame.size()), 4096);
    // Each thread touches its own element, so no lock is needed.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const TEEC_UUID uuid = ta_uuid();
            for (int round = 0; round < kRounds; ++round) {
                TEEC_Context ctx{};
                TEEC_Session session{};
                TEEC_SharedMemory shm{};
                shm.flags = 3;
                std::vector<uint8_t> dst(4096);
                if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS ||
                    TEEC_OpenSession(&ctx, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr) !=
                        TEEC_SUCCESS ||
                    TEEC_RegisterSharedMemoryFileDescriptor(&ctx, &shm, shared_buf.get()) != TEEC_SUCCESS) {
                    ++failures[t];
                    continue;
                }
                TEEC_Operation op = zero_op(
                    TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, 0));
                op.params[0].memref = {&shm, 4096, 0};
                op.params[1].tmpref = {dst.data(), dst.size()};
                if (TEEC_InvokeCommand(&session, kCmdDump, &op, nullptr) != TEEC_SUCCESS || dst != frame)
                    ++failures[t];
                // The registration and session go before their context, since finalizing a context
                // with live ones counts as a fault.
                TEEC_ReleaseSharedMemory(&shm);
                TEEC_CloseSession(&session);
                TEEC_FinalizeContext(&ctx);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // Every round left its whole life in the trace, and every dump succeeded:
    // no call of one thread was lost or taken for another's.
    std::map<std::string, int> calls;
    for (const std::string &line : trace_lines()) {
        const std::string call = line.substr(0, line.find(' '));
        ++calls[call];
        if (call == "invoke") {
            EXPECT_NE(line.find(" result=0x0 "), std::string::npos) << line;
        }
    }
    for (const char *call :
         {"initialize", "open_session", "register", "invoke", "release", "close_session", "finalize"})
        EXPECT_EQ(calls[call], kThreads * kRounds) << call;
}

}  // namespace
}  // namespace sim_tee_test
