// SPDX-License-Identifier: BSD-2-Clause
// norv_secvid_last_result: the TEE's answer to a session's latest command.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lib_test_support.h"
#include "norv_sim_platform.h"

namespace {

using norv_test::EmptyTeeTest;
using norv_test::StdoutCapture;

class LastResultTest : public EmptyTeeTest {
protected:
    norv_secvid_result last(norv_secvid_context *session) {
        norv_secvid_result r;
        std::memset(&r, 0xa5, sizeof r);
        EXPECT_EQ(norv_secvid_last_result(session, &r), 0);
        return r;
    }
    // A bitstream request: a 16-byte IV and `ciphertext` bytes (the trusted
    // application decrypts whatever they are) into `out_size` bytes of `out`.
    norv_secvid_bitstream_req decrypt_req(size_t ciphertext, int out, size_t out_size) {
        const std::vector<uint8_t> input(16 + ciphertext, 0x5a);
        norv_secvid_bitstream_req req;
        std::memset(&req, 0, sizeof req);
        req.in_fd = track_fd(norv_test::memfd_with(input.data(), input.size()));
        req.in_len = input.size();
        req.out_fd = out;
        req.out_size = out_size;
        return req;
    }
    const size_t page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
};

TEST_F(LastResultTest, NamesTheCallResultOriginAndTheSizeAskedFor) {
    norv_secvid_context *s = open_session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(last(s).call, NORV_SECVID_CALL_NONE) << "a new session has made no command";

    int32_t status = -1;
    ASSERT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_INIT_VPU_HW, &status), 0);
    norv_secvid_result r = last(s);
    EXPECT_EQ(r.call, NORV_SECVID_CALL_INVOKE);
    EXPECT_EQ(r.result, static_cast<TEEC_Result>(TEEC_SUCCESS));
    EXPECT_EQ(r.needed, 0u);

    const int out = track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4 * page_));
    ASSERT_GE(out, 0);
    StdoutCapture quiet;
    // Three pages of plaintext into a reference of one page.
    norv_secvid_bitstream_req small = decrypt_req(3 * page_, out, page_);
    EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &small), -1);
    r = last(s);
    EXPECT_EQ(r.call, NORV_SECVID_CALL_INVOKE);
    EXPECT_EQ(r.result, static_cast<TEEC_Result>(TEEC_ERROR_SHORT_BUFFER));
    EXPECT_EQ(r.origin, static_cast<uint32_t>(TEEC_ORIGIN_TRUSTED_APP));
    EXPECT_EQ(r.needed, 3 * page_);

    // The same buffer is registered already: the invoke is the call that answers.
    norv_sim_tee_fail("invoke", 1, TEEC_ERROR_COMMUNICATION, TEEC_ORIGIN_COMMS, 1);
    norv_secvid_bitstream_req fits = decrypt_req(page_, out, 4 * page_);
    EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &fits), -1);
    r = last(s);
    EXPECT_EQ(r.result, static_cast<TEEC_Result>(TEEC_ERROR_COMMUNICATION));
    EXPECT_EQ(r.origin, static_cast<uint32_t>(TEEC_ORIGIN_COMMS));
    EXPECT_EQ(r.needed, 0u);

    // A new buffer whose registration the TEE refuses.
    const int other = track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, page_));
    ASSERT_GE(other, 0);
    norv_sim_tee_fail("register", -1, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_COMMS, 1);
    norv_secvid_bitstream_req refused = decrypt_req(page_, other, page_);
    EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &refused), -1);
    r = last(s);
    EXPECT_EQ(r.call, NORV_SECVID_CALL_REGISTER);
    EXPECT_EQ(r.result, static_cast<TEEC_Result>(TEEC_ERROR_BAD_PARAMETERS));
    EXPECT_EQ(r.origin, static_cast<uint32_t>(TEEC_ORIGIN_API)) << "the registration call reports no origin";

    // A descriptor that is no DMA-BUF never reaches the TEE.
    norv_secvid_bitstream_req not_a_buffer = decrypt_req(page_, small.in_fd, page_);
    EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &not_a_buffer), -1);
    EXPECT_EQ(last(s).call, NORV_SECVID_CALL_NONE);

    // A command that fails before the TEE leaves no answer of an earlier one.
    norv_secvid_bitstream_req past_the_end = decrypt_req(page_, out, page_);
    past_the_end.in_len += 1;
    EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &past_the_end), -1);
    EXPECT_EQ(last(s).call, NORV_SECVID_CALL_NONE) << "the output buffer was registered before";
    norv_secvid_fw_desc desc;
    std::memset(&desc, 0, sizeof desc);
    std::strcpy(desc.name, "no-such-image.bin");
    EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_LOAD_FW, &desc), -1);
    EXPECT_EQ(last(s).call, NORV_SECVID_CALL_NONE);
    quiet.finish();
}

TEST_F(LastResultTest, NullHandleOrRecordFailsAndWritesNothing) {
    norv_secvid_result r;
    std::memset(&r, 0xa5, sizeof r);
    EXPECT_EQ(norv_secvid_last_result(nullptr, &r), -1);
    EXPECT_EQ(r.call, 0xa5a5a5a5u);
    norv_secvid_context *s = open_session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(norv_secvid_last_result(s, nullptr), -1);
}

}  // namespace
