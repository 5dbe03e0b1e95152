// SPDX-License-Identifier: BSD-2-Clause
// The DMA-BUF ioctls a client issues on its buffers, answered as Linux's
// dma_buf_ioctl() does: DMA_BUF_IOCTL_SYNC around CPU access, with its flags
// checked, and DMA_BUF_SET_NAME.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dma_buf_uapi.h"
#include "sim_kernel_fixture.h"

namespace {

class DmabufIoctl : public SmallHeap {};

int ioctl_rc(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg) == 0 ? 0 : -errno; }

TEST_F(DmabufIoctl, SyncFlagsAsTheKernelChecksThem) {
    using norv::kDmaBufSyncEnd;
    using norv::kDmaBufSyncRead;
    using norv::kDmaBufSyncRw;
    using norv::kDmaBufSyncWrite;
    UniqueFd mappable(alloc(page_size()));
    make(true);
    UniqueFd protected_buffer(alloc(page_size()));
    ASSERT_TRUE(mappable.valid() && protected_buffer.valid());
    struct Case {
        const char *what;
        uint64_t flags;
        int rc;
    } cases[] = {
        {"start of a read", kDmaBufSyncRead, 0},
        {"start of a write", kDmaBufSyncWrite, 0},
        {"end of reading and writing", kDmaBufSyncRw | kDmaBufSyncEnd, 0},
        {"no direction", 0, -EINVAL},
        {"end without a direction", kDmaBufSyncEnd, -EINVAL},
        {"an unknown bit", kDmaBufSyncRead | 8, -EINVAL},
        {"a bit of the upper half", kDmaBufSyncRead | (uint64_t{1} << 32), -EINVAL},
    };
    for (const int fd : {mappable.get(), protected_buffer.get()}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (fd == mappable.get() ? ", mappable" : ", protected"));
            norv::DmaBufSync sync = {c.flags};
            EXPECT_EQ(ioctl_rc(fd, norv::kDmaBufIoctlSync, &sync), c.rc);
        }
    }
    EXPECT_EQ(ioctl_rc(mappable.get(), norv::kDmaBufIoctlSync, reinterpret_cast<void *>(8)), -EFAULT);
}

// A client's bracket around writing a mapped buffer.
TEST_F(DmabufIoctl, SyncBracketsCpuAccessToAMapping) {
    UniqueFd buf(alloc(page_size()));
    ASSERT_TRUE(buf.valid());
    char *p = static_cast<char *>(mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_SHARED, buf.get(), 0));
    ASSERT_NE(p, MAP_FAILED);
    norv::DmaBufSync sync = {norv::kDmaBufSyncWrite | norv::kDmaBufSyncStart};
    EXPECT_EQ(ioctl_rc(buf.get(), norv::kDmaBufIoctlSync, &sync), 0);
    std::memcpy(p, "frame", 5);
    sync.flags = norv::kDmaBufSyncWrite | norv::kDmaBufSyncEnd;
    EXPECT_EQ(ioctl_rc(buf.get(), norv::kDmaBufIoctlSync, &sync), 0);
    char back[5];
    EXPECT_EQ(norv_sim_dmabuf_read(buf.get(), 0, back, sizeof back), 5);
    EXPECT_EQ(std::memcmp(back, "frame", 5), 0);
    munmap(p, page_size());
}

TEST_F(DmabufIoctl, NamesUpToTheKernelsLengthAndNothingElse) {
    UniqueFd buf(alloc(page_size()));
    ASSERT_TRUE(buf.valid());
    std::string longest(norv::kDmaBufNameLen - 1, 'n');
    std::string too_long(norv::kDmaBufNameLen, 'n');
    EXPECT_EQ(ioctl_rc(buf.get(), norv::kDmaBufSetNameB, longest.data()), 0);
    EXPECT_EQ(ioctl_rc(buf.get(), norv::kDmaBufSetNameA, longest.data()), 0);
    EXPECT_EQ(ioctl_rc(buf.get(), norv::kDmaBufSetNameB, too_long.data()), -EINVAL);
    EXPECT_EQ(ioctl_rc(buf.get(), norv::kDmaBufSetNameB, reinterpret_cast<void *>(8)), -EFAULT);
    // dma_buf_ioctl() knows no other request; the VFS's own still work.
    int n = 0;
    EXPECT_EQ(ioctl_rc(buf.get(), FIONREAD, &n), -ENOTTY);
    EXPECT_EQ(ioctl_rc(buf.get(), _IOW('b', 7, uint64_t), &n), -ENOTTY);
    EXPECT_EQ(ioctl_rc(buf.get(), FIOCLEX, nullptr), 0);
}

}  // namespace
