// SPDX-License-Identifier: BSD-2-Clause
// The TEE call layer: null checks stop before libteec, refusals leave one
// line with the result and the origin, registrations are always read/write.
#include <unistd.h>

#include <cstring>
#include <functional>

#include <tee_client_api.h>

#include "lib_test_support.h"

namespace {

using norv_test::ca_line;
using norv_test::EmptyTeeTest;
using norv_test::StdoutCapture;

// The trusted application's UUID, spelled out as an oracle copy: a mistake
// in the library's header (NORV_SECVID_TA_UUID) cannot pass unnoticed.
const TEEC_UUID kTaUuid = {0xCE3961C8u, 0x1500u, 0x4AB9u, {0xA2, 0xB0, 0xD7, 0x44, 0x0C, 0x83, 0x81, 0x6A}};

class CallLayerTest : public EmptyTeeTest {};

// The objects are zeroed and never opened. That is enough because each call must be refused before
// it looks at them, which the empty trace at the end confirms.
TEST_F(CallLayerTest, NullPointersAreRefusedBeforeLibteec) {
    TEEC_Context ctx;
    TEEC_Session session;
    TEEC_Operation op;
    TEEC_SharedMemory shm;
    std::memset(&ctx, 0, sizeof ctx);
    std::memset(&session, 0, sizeof session);
    std::memset(&op, 0, sizeof op);
    std::memset(&shm, 0, sizeof shm);
    // A marker that differs from the read/write flags a registration sets, so a write to the field
    // before the null checks would be noticed.
    shm.flags = 0x55;

    struct Case {
        const char *what;
        // std::function rather than a function pointer, because most of the lambdas capture the
        // local objects.
        std::function<TEEC_Result()> call;
    };
    const Case cases[] = {
        {"initialize(null)", [] { return norv_secvid_ca_initialize(nullptr); }},
        {"open_session(null ctx)", [&] { return norv_secvid_ca_open_session(nullptr, &session, &kTaUuid); }},
        {"open_session(null session)", [&] { return norv_secvid_ca_open_session(&ctx, nullptr, &kTaUuid); }},
        {"open_session(null uuid)", [&] { return norv_secvid_ca_open_session(&ctx, &session, nullptr); }},
        {"sendcommand(null session)", [&] { return norv_secvid_ca_sendcommand(nullptr, &op, 2); }},
        {"sendcommand(null operation)", [&] { return norv_secvid_ca_sendcommand(&session, nullptr, 2); }},
        {"register_fd(null ctx)", [&] { return norv_secvid_ca_register_fd(nullptr, &shm, 0); }},
        {"register_fd(null shm)", [&] { return norv_secvid_ca_register_fd(&ctx, nullptr, 0); }},
    };
    for (const Case &c : cases) {
        StdoutCapture out;
        EXPECT_EQ(c.call(), TEEC_ERROR_BAD_PARAMETERS) << c.what;
        EXPECT_EQ(out.finish(), "") << c.what;
    }
    {
        StdoutCapture out;
        // These two return nothing, so what can be checked is that they survive null, print
        // nothing and make no call.
        norv_secvid_ca_finalize(nullptr);
        norv_secvid_ca_close_session(nullptr);
        EXPECT_EQ(out.finish(), "");
    }
    EXPECT_EQ(shm.flags, 0x55u) << "flags changed although the registration was refused";
    EXPECT_STREQ(norv_sim_tee_trace(), "") << "libteec was called";
}

TEST_F(CallLayerTest, InitializeIsSilentEvenWhenRefused) {
    // The injected code has to come back unchanged. Unlike a refused session, command or
    // registration, a refused initialisation prints no line.
    norv_sim_tee_fail("initialize", -1, TEEC_ERROR_ITEM_NOT_FOUND, TEEC_ORIGIN_COMMS, 1);
    TEEC_Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    StdoutCapture out;
    EXPECT_EQ(norv_secvid_ca_initialize(&ctx), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(out.finish(), "");
}

// A real context and session opened and closed through the layer itself.
class OpenCallLayerTest : public EmptyTeeTest {
protected:
    void SetUp() override {
        EmptyTeeTest::SetUp();
        std::memset(&ctx_, 0, sizeof ctx_);
        std::memset(&session_, 0, sizeof session_);
        ASSERT_EQ(norv_secvid_ca_initialize(&ctx_), TEEC_SUCCESS);
        ctx_open_ = true;
    }
    void TearDown() override {
        if (session_open_) norv_secvid_ca_close_session(&session_);
        if (ctx_open_) norv_secvid_ca_finalize(&ctx_);
        EmptyTeeTest::TearDown();
    }
    void open() {
        ASSERT_EQ(norv_secvid_ca_open_session(&ctx_, &session_, &kTaUuid), TEEC_SUCCESS);
        session_open_ = true;
    }
    TEEC_Context ctx_;
    TEEC_Session session_;
    bool ctx_open_ = false;
    bool session_open_ = false;
};

TEST_F(OpenCallLayerTest, OpensThePublicSessionOnTheDefaultTee) {
    open();
    const auto init = norv_test::trace_calls("initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].at("name"), "/dev/tee0");  // the driver sees the device
    const auto opened = norv_test::trace_calls("open_session");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].at("uuid"), NORV_SIM_TA_UUID_TEXT);
    EXPECT_EQ(opened[0].num("login"), TEEC_LOGIN_PUBLIC);
}

TEST_F(OpenCallLayerTest, RefusedOpenLogsResultAndOrigin) {
    const TEEC_UUID unknown = {0x12345678u, 0x1234u, 0x1234u, {1, 2, 3, 4, 5, 6, 7, 8}};
    StdoutCapture out;
    // session_open_ stays false, so TearDown does not close this session. The expected line holds
    // TEEC_ERROR_ITEM_NOT_FOUND (0xffff0008) and the origin TEEC_ORIGIN_TEE (3).
    EXPECT_EQ(norv_secvid_ca_open_session(&ctx_, &session_, &unknown), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(out.finish(), ca_line("norv_secvid_ca_open_session",
                                    "OpenSession failed, ReturnCode=0xffff0008, ReturnOrigin=0x3\n"));
}

TEST_F(OpenCallLayerTest, RefusedCommandLogsOneLineAndReturnsTheCode) {
    open();
    TEEC_Operation op;
    std::memset(&op, 0, sizeof op);
    op.started = 1;
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);  // not command 2's
    {
        // Origin 4 is TEEC_ORIGIN_TRUSTED_APP: the refusal comes from behind libteec, not from a
        // check in the call layer.
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_ca_sendcommand(&session_, &op, NORV_SECVID_CMD_INIT_VPU_HW), TEEC_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(out.finish(), ca_line("norv_secvid_ca_sendcommand",
                                        "InvokeCommand failed, ReturnCode=0xffff0006, ReturnOrigin=0x4\n"));
    }
    // Zero is the encoding of four TEEC_NONE parameters. The same session and operation are used
    // again, so a refused command must leave both usable.
    op.paramTypes = 0;
    {
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_ca_sendcommand(&session_, &op, NORV_SECVID_CMD_INIT_VPU_HW), TEEC_SUCCESS);
        EXPECT_EQ(out.finish(), "");
    }
    const auto invokes = norv_test::trace_calls("invoke");
    // The refused command counts too, because it did reach the TEE; the accepted one is therefore
    // entry 1.
    ASSERT_EQ(invokes.size(), 2u);
    EXPECT_EQ(invokes[1].num("cmd"), NORV_SECVID_CMD_INIT_VPU_HW);
}

TEST_F(OpenCallLayerTest, RefusedRegistrationLogsAndLeavesFlagsReadWrite) {
    const char bytes[] = "not a dma-buf";
    const int fd = track_fd(norv_test::memfd_with(bytes, sizeof bytes));
    ASSERT_GE(fd, 0);
    TEEC_SharedMemory shm;
    std::memset(&shm, 0, sizeof shm);
    shm.flags = TEEC_MEM_INPUT;
    StdoutCapture out;
    EXPECT_EQ(norv_secvid_ca_register_fd(&ctx_, &shm, fd), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(out.finish(), ca_line("norv_secvid_ca_register_fd",
                                    "Error: TEEC_RegisterMemoryFileDescriptor() failed 0xffff0006\n"));
    EXPECT_EQ(shm.flags, TEEC_MEM_INPUT | TEEC_MEM_OUTPUT);
    const auto reg = norv_test::trace_calls("register");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].num("fd"), static_cast<uint64_t>(fd));
    EXPECT_EQ(reg[0].num("flags"), 0u);  // OP-TEE's library passes none to the ioctl
}

}  // namespace
