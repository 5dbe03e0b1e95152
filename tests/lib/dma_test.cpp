// SPDX-License-Identifier: BSD-2-Clause
// DMA-BUF heap helpers against the simulated heaps of the sandbox.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "lib_test_support.h"
#include "norv_sim_platform.h"

namespace {

using norv_test::ca_line;
using norv_test::count_open_fds;
using norv_test::EmptyTeeTest;
using norv_test::StdoutCapture;

class DmaHelpersTest : public EmptyTeeTest {};

TEST_F(DmaHelpersTest, RefusedAllocationsAreSilentAndLeaveNothingOpen) {
    // With 4096-byte pages, rounding the largest size_t up adds 4095, which wraps to 4094 and
    // leaves zero whole pages. A length of 1 << 46 is 64 TiB and needs a 64-bit size_t.
    const struct {
        const char *heap;
        size_t len;
    } cases[] = {
        {"/dev/dma_heap/no_such_heap", 4096},  // open fails
        {NORV_SIM_HEAP_VPU_PRIVATE, 0},        // the kernel refuses a length of 0
        {NORV_SIM_HEAP_VPU_PRIVATE, ~static_cast<size_t>(0)},  // pages to 0
        {NORV_SIM_HEAP_VPU_PRIVATE, static_cast<size_t>(1) << 46},  // beyond the heap
        {nullptr, 4096},
    };
    for (const auto &c : cases) {
        // Counted before the capture starts and again after finish(), so descriptors used for
        // capturing do not disturb the comparison.
        const int before = count_open_fds();
        StdoutCapture out;
        // Streaming a null char pointer is undefined, hence the replacement text for the row
        // without a heap.
        EXPECT_EQ(norv_dma_malloc_buffer(c.heap, c.len), -1) << (c.heap ? c.heap : "null") << " " << c.len;
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(count_open_fds(), before) << "a descriptor stayed open";
    }
}

TEST_F(DmaHelpersTest, AllocatedBufferIsReadWriteCloseOnExecAndFreed) {
    const int before = count_open_fds();
    // 5000 is deliberately no multiple of the page: with 4096-byte pages the buffer must report
    // 8192 bytes.
    const int fd = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PRIVATE, 5000);
    ASSERT_GE(fd, 0);
    // Allocating needs the heap open for a while, yet just the buffer's descriptor may remain.
    EXPECT_EQ(count_open_fds(), before + 1) << "the heap descriptor stayed open";
    // The access mode is a value within a mask, not a single bit, so it is masked before the
    // comparison.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    norv_sim_dmabuf_info info{};
    ASSERT_EQ(norv_sim_dmabuf_identify(fd, &info), 0);
    EXPECT_STREQ(info.heap, "vpu_private");
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(info.size, (5000 + page - 1) / page * page) << "not rounded up to whole pages";

    norv_dma_free_buffer(fd);
    // EBADF shows that freeing closed the descriptor itself.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(count_open_fds(), before);

    StdoutCapture out;
    // A negative descriptor, such as a failed allocation returns, is accepted without a message.
    norv_dma_free_buffer(-1);
    EXPECT_EQ(out.finish(), "");
}

TEST_F(DmaHelpersTest, BufferIdNamesTheBufferNotTheDescriptor) {
    const int a = track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PRIVATE, 4096));
    const int b = track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // A duplicate has another number but the same inode, and the id is the inode number.
    const int a_dup = track_fd(dup(a));
    ASSERT_GE(a_dup, 0);

    StdoutCapture out;
    const uint64_t id_a = norv_dma_get_buffer_id(a);
    struct stat st;
    ASSERT_EQ(fstat(a, &st), 0);
    EXPECT_EQ(id_a, static_cast<uint64_t>(st.st_ino));
    EXPECT_NE(id_a, 0u);
    EXPECT_EQ(norv_dma_get_buffer_id(a_dup), id_a);
    EXPECT_NE(norv_dma_get_buffer_id(b), id_a);
    // 0 means that there is no id, which is why a real id must differ from it. A negative
    // descriptor gives 0 silently, a closed one also logs a line.
    EXPECT_EQ(norv_dma_get_buffer_id(-5), 0u);
    EXPECT_EQ(out.finish(), "");

    // A number that was open a moment ago; taken after the capture's own.
    StdoutCapture out2;
    // Duplicating and closing gives a number known to be unused. Nothing may open a descriptor
    // before the lookup, as it would probably receive this number.
    const int closed = dup(a);
    ASSERT_GE(closed, 0);
    close(closed);
    EXPECT_EQ(norv_dma_get_buffer_id(closed), 0u);
    EXPECT_EQ(out2.finish(), ca_line("norv_dma_get_buffer_id",
                                     norv_test::strf("Failed to get DMA buffer id for fd=%d\n", closed)));
}

}  // namespace
