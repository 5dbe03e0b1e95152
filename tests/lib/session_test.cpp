// SPDX-License-Identifier: BSD-2-Clause
// Sessions, dispatch and the hardware command.
#include <cstdint>

#include "lib_test_support.h"

namespace {

using norv_test::ca_line;
using norv_test::EmptyTeeTest;
using norv_test::StdoutCapture;
using norv_test::trace_call_names;
using norv_test::trace_calls;

// Adds nothing to the fixture; deriving from it gives these tests a suite name of their own.
class SessionTest : public EmptyTeeTest {};

TEST_F(SessionTest, TwoSessionsAreIndependent) {
    norv_secvid_context *a = open_session();
    norv_secvid_context *b = open_session();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);

    // Records come in call order, so index 0 belongs to a and index 1 to b. The size checks are
    // asserts because the lines below index both lists.
    const auto init = trace_calls("initialize");
    const auto opened = trace_calls("open_session");
    ASSERT_EQ(init.size(), 2u);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(init[0].at("ctx"), init[1].at("ctx")) << "the sessions share a TEE context";
    EXPECT_EQ(opened[0].at("ctx"), init[0].at("ctx"));
    EXPECT_EQ(opened[1].at("ctx"), init[1].at("ctx"));
    for (const auto &o : opened) {
        EXPECT_EQ(o.at("uuid"), NORV_SIM_TA_UUID_TEXT);
        EXPECT_EQ(o.num("login"), 0u);
    }

    // With the trace cleared, the list below holds only what closing a causes. The order matters:
    // the TEE session is closed before the context it was opened in is finalized.
    norv_sim_tee_trace_clear();
    close_session(a);
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"close_session", "finalize"}))
        << "a session without registrations releases nothing";
    EXPECT_EQ(trace_calls("close_session")[0].at("session"), opened[0].at("session"));
    EXPECT_EQ(trace_calls("finalize")[0].at("ctx"), init[0].at("ctx"));

    // Starting from 7 shows that the command itself wrote the 0. Sent after a is closed, it also
    // shows that b's TEE session outlives a's.
    int32_t status = 7;
    EXPECT_EQ(norv_secvid_send_command(b, NORV_SECVID_CMD_INIT_VPU_HW, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(trace_calls("invoke").back().at("session"), opened[1].at("session"));
}

TEST_F(SessionTest, CloseOfNullDoesNothing) {
    StdoutCapture out;
    norv_secvid_close_session(nullptr);
    EXPECT_EQ(out.finish(), "");
    EXPECT_STREQ(norv_sim_tee_trace(), "");
}

TEST_F(SessionTest, FailedOpenLeavesNothingBehind) {
    struct Case {
        const char *call;
        uint32_t result;
        uint32_t origin;
        std::string log;
        std::vector<std::string> calls;
    };
    // Each row fails one step of the open, and its last column shows how far the unwinding must
    // go. A failed initialize has no context to give back, so no finalize follows; a failed
    // open_session must still finalize the context made just before it.
    const Case cases[] = {
        {"initialize", TEEC_ERROR_ITEM_NOT_FOUND, TEEC_ORIGIN_COMMS, "", {"initialize"}},
        {"open_session", TEEC_ERROR_OUT_OF_MEMORY, TEEC_ORIGIN_COMMS,
         ca_line("norv_secvid_ca_open_session", "OpenSession failed, ReturnCode=0xffff000c, ReturnOrigin=0x2\n"),
         {"initialize", "open_session", "finalize"}},
    };
    for (const Case &c : cases) {
        norv_sim_tee_trace_clear();
        norv_sim_tee_fail(c.call, -1, c.result, c.origin, 1);
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_open_session(), nullptr) << c.call;
        EXPECT_EQ(out.finish(), c.log) << c.call;
        EXPECT_EQ(trace_call_names(), c.calls) << c.call;
        norv_sim_tee_counts counts{};
        norv_sim_tee_get_counts(&counts);
        // One comparison covers both counters, as the unsigned sum is 0 when neither a context nor
        // a session is left.
        EXPECT_EQ(counts.contexts + counts.sessions, 0u) << c.call;
    }
}

TEST_F(SessionTest, UnknownCommandIdsArePrintedSigned) {
    norv_secvid_context *s = open_session();
    ASSERT_NE(s, nullptr);
    int32_t status = 0;
    // The ids are unsigned, but the message shows them as signed 32-bit numbers: 0xFFFFFFFF is
    // 4294967295 - 4294967296 = -1, and 0x80000000 is 2147483648 - 4294967296 = -2147483648.
    const struct {
        uint32_t id;
        const char *printed;
    } cases[] = {{4, "4"}, {0xFFFFFFFFu, "-1"}, {0x80000000u, "-2147483648"}};
    norv_sim_tee_trace_clear();
    for (const auto &c : cases) {
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_send_command(s, c.id, &status), -1);
        EXPECT_EQ(out.finish(),
                  ca_line("norv_secvid_send_command", std::string("Unknown command ID ") + c.printed + "\n\n"));
    }
    // An unknown id is turned down before any TEE call, and the argument passed with it keeps its
    // value.
    EXPECT_STREQ(norv_sim_tee_trace(), "");
    EXPECT_EQ(status, 0);
}

// Every handler tests the handle and its argument itself.
TEST_F(SessionTest, NullHandleOrArgumentFailsSilentlyForEveryCommand) {
    norv_secvid_context *s = open_session();
    ASSERT_NE(s, nullptr);
    norv_secvid_fw_desc desc{};
    norv_secvid_bitstream_req bitstream{};
    // The outputs start at recognisable values (99 here, 16 for the count, 5 for the status), so a
    // write by a refused command shows up at the end.
    bitstream.out_len = 99;
    uint64_t count = 16;
    uint8_t dst[16];
    norv_secvid_dump_req dump{-1, dst, &count};
    // The request itself is present but its count pointer is null, a case the loop over the
    // commands does not reach, so it is sent separately.
    norv_secvid_dump_req dump_without_size{-1, dst, nullptr};
    int32_t status = 5;
    const struct {
        uint32_t id;
        void *arg;
    } args[] = {{NORV_SECVID_CMD_LOAD_FW, &desc},
                {NORV_SECVID_CMD_DECRYPT_BITSTREAM, &bitstream},
                {NORV_SECVID_CMD_INIT_VPU_HW, &status},
                {NORV_SECVID_CMD_DUMP_DATA, &dump}};

    // Drops the calls that opening the session recorded; otherwise the empty-trace check at the
    // end would fail.
    norv_sim_tee_trace_clear();
    for (const auto &a : args) {
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_send_command(nullptr, a.id, a.arg), -1) << a.id;
        EXPECT_EQ(norv_secvid_send_command(s, a.id, nullptr), -1) << a.id;
        EXPECT_EQ(out.finish(), "") << a.id;
    }
    {
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_DUMP_DATA, &dump_without_size), -1);
        EXPECT_EQ(out.finish(), "");
    }
    EXPECT_STREQ(norv_sim_tee_trace(), "") << "a command reached the TEE";
    // Only the call with a null handle had a status to write to, so the change from 5 to -1 comes
    // from there. The other commands leave their outputs alone.
    EXPECT_EQ(status, -1) << "a null handle must still set the status";
    EXPECT_EQ(bitstream.out_len, 99u);
    EXPECT_EQ(count, 16u);
}

TEST_F(SessionTest, HardwareCommandStatusFollowsTheResult) {
    norv_secvid_context *s = open_session();
    ASSERT_NE(s, nullptr);
    norv_sim_tee_trace_clear();

    // 12345 is neither 0 nor -1, so both outcomes have to be written by the command. It is set
    // again before the failing run, which would otherwise start from the 0 of the successful one.
    int32_t status = 12345;
    {
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_INIT_VPU_HW, &status), 0);
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(status, 0);
    }
    const auto ok = trace_calls("invoke");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].num("cmd"), 2u);
    // A types value of 0 means that all four parameter slots are unused: this command passes
    // nothing to the trusted application.
    EXPECT_EQ(ok[0].num("types"), 0u);

    // The fault hits one invoke of this command id, so the send at the end of the test succeeds
    // again without any reset.
    norv_sim_tee_fail("invoke", NORV_SECVID_CMD_INIT_VPU_HW, TEEC_ERROR_BUSY, TEEC_ORIGIN_TEE, 1);
    status = 12345;
    {
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_INIT_VPU_HW, &status), -1);
        // The failure is logged twice, from the inside out: first the invoke wrapper with the
        // TEE's code and origin, then the command's handler.
        EXPECT_EQ(out.finish(),
                  ca_line("norv_secvid_ca_sendcommand", "InvokeCommand failed, ReturnCode=0xffff000d, ReturnOrigin=0x3\n") +
                      ca_line("norv_secvid_init_vpu_hw", "Initialize VPU HW failed\n"));
        EXPECT_EQ(status, -1);
    }
    // Nothing is left behind: the command may be sent again.
    EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_INIT_VPU_HW, &status), 0);
    EXPECT_EQ(status, 0);
}

}  // namespace
