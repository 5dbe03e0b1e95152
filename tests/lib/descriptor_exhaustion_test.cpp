// SPDX-License-Identifier: BSD-2-Clause
// A process out of file descriptors is told so, wherever the library meets
// it: the heap's open and its ALLOC ioctl, the library's own hold on a
// buffer it registers, and the TEE's refusal of a registration.
#include <cstring>
#include <string>

#include "descriptor_limit.h"
#include "lib_test_support.h"
#include "norv_sim_platform.h"

namespace {

using norv_test::ca_line;
using norv_test::DescriptorLimit;
using norv_test::EmptyTeeTest;
using norv_test::StdoutCapture;
using norv_test::strf;

const std::string kTooMany = std::strerror(EMFILE);

TEST_F(EmptyTeeTest, AllocationOutOfDescriptorsSaysSo) {
    if (!norv_test::kDescriptorLimitHolds) GTEST_SKIP() << "the emulator opens descriptors of its own";
    const struct {
        int free;  // descriptors left
        std::string line;
    } cases[] = {
        {0, ca_line("norv_dma_malloc_buffer", "Opening DMA heap " NORV_SIM_HEAP_VPU_PROTECTED
                                              " failed: out of file descriptors (" + kTooMany + ")\n")},
        // The heap opens; the buffer's descriptor is the ALLOC ioctl's EMFILE.
        {1, ca_line("norv_dma_malloc_buffer", "Allocating 4096 bytes from DMA heap " NORV_SIM_HEAP_VPU_PROTECTED
                                              " failed: out of file descriptors (" + kTooMany + ")\n")},
    };
    for (const auto &c : cases) {
        StdoutCapture log;
        int fd;
        {
            DescriptorLimit limit(c.free);
            fd = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096);
        }
        EXPECT_LT(fd, 0) << c.free;
        EXPECT_EQ(log.finish(), c.line) << c.free;
    }
}

TEST_F(EmptyTeeTest, RegistrationOutOfDescriptorsSaysSo) {
    if (!norv_test::kDescriptorLimitHolds) GTEST_SKIP() << "the emulator opens descriptors of its own";
    norv_secvid_context *session = open_session();
    ASSERT_NE(session, nullptr);
    const char bytes[64] = {};
    const int input = track_fd(norv_test::memfd_with(bytes, sizeof bytes));
    const int out = track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096));
    ASSERT_GE(out, 0);
    for (const int free : {0, 1}) {
        norv_secvid_bitstream_req req;
        std::memset(&req, 0, sizeof req);
        req.in_fd = input;
        req.in_len = sizeof bytes;
        req.out_fd = out;
        req.out_size = 4096;
        StdoutCapture log;
        int rc;
        {
            DescriptorLimit limit(free);
            rc = norv_secvid_send_command(session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req);
        }
        EXPECT_EQ(rc, -1) << free;
        norv_secvid_result result{};
        ASSERT_EQ(norv_secvid_last_result(session, &result), 0);
        const std::string expected =
            free == 0
                // No descriptor for the library's own hold: nothing reaches the TEE.
                ? ca_line("norv_secvid_find_slot",
                          strf("Register bitstream buffer(%d) failed: out of file descriptors (%s)\n", out,
                               kTooMany.c_str()))
                // The hold takes the last one; the TEE's registration finds none.
                : ca_line("norv_secvid_ca_register_fd",
                          strf("Error: TEEC_RegisterMemoryFileDescriptor() failed 0x%x\n", result.result)) +
                      ca_line("norv_secvid_ca_register_fd",
                              strf("Registration of fd=%d refused: out of file descriptors (%s)\n", out,
                                   kTooMany.c_str())) +
                      ca_line("norv_secvid_find_slot", strf("Register bitstream buffer(%d) failed\n", out));
        EXPECT_EQ(log.finish(), expected) << free;
    }
}

}  // namespace
