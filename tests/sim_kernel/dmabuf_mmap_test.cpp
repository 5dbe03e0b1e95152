// SPDX-License-Identifier: BSD-2-Clause
// mmap rules of simulated dma-bufs: within the buffer only, never for a
// protected heap, and with the descriptor's access mode.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "sim_kernel_fixture.h"

namespace {

// Maps buffers from the fixture's heap with plain mmap calls and checks the result and errno
// against length, offset, protection and sharing mode. Contents are compared through
// norv_sim_dmabuf_read and norv_sim_dmabuf_write, which take the descriptor and need no mapping.
// Successful mappings are unmapped by hand, while UniqueFd closes the descriptors.
class DmabufMmap : public SmallHeap {};

TEST_F(DmabufMmap, WithinTheBufferOnly) {
    const uint64_t page = page_size();
    UniqueFd buf(alloc(2 * page));
    ASSERT_TRUE(buf.valid());
    // The buffer has two pages, so an aligned offset plus the length rounded up to pages may reach
    // 2 * page: length 1 at offset page ends exactly there, 2 * page at the same offset would end
    // at 3 * page.
    struct Case {
        const char *what;
        size_t len;
        off_t offset;
        int err;
    } cases[] = {
        {"whole buffer", 2 * page, 0, 0},
        {"part of a page rounds up inside", 1, static_cast<off_t>(page), 0},
        {"one page past the end", 3 * page, 0, EINVAL},
        {"offset page plus two pages", 2 * page, static_cast<off_t>(page), EINVAL},
        {"offset at the end", 1, static_cast<off_t>(2 * page), EINVAL},
        {"offset not page-aligned", 1, 1, EINVAL},
        {"length 0", 0, 0, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A successful call need not clear errno, so a value left by an earlier case could pass
        // for this one's.
        errno = 0;
        void *p = mmap(nullptr, c.len, PROT_READ | PROT_WRITE, MAP_SHARED, buf.get(), c.offset);
        if (c.err != 0) {
            EXPECT_EQ(p, MAP_FAILED);
            EXPECT_EQ(errno, c.err);
        } else {
            ASSERT_NE(p, MAP_FAILED) << std::strerror(errno);
            munmap(p, c.len);
        }
    }
}

TEST_F(DmabufMmap, MappingSharesTheBuffer) {
    const uint64_t page = page_size();
    UniqueFd buf(alloc(page));
    ASSERT_TRUE(buf.valid());
    char *p = static_cast<char *>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, buf.get(), 0));
    ASSERT_NE(p, MAP_FAILED);
    std::memcpy(p + 100, "frame", 5);
    char back[5];
    EXPECT_EQ(norv_sim_dmabuf_read(buf.get(), 100, back, sizeof back), 5);
    EXPECT_EQ(std::memcmp(back, "frame", 5), 0);
    munmap(p, page);
}

TEST_F(DmabufMmap, ReadOnlyDescriptorMapsReadOnly) {
    const uint64_t page = page_size();
    UniqueFd buf(alloc(page, O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(buf.valid());
    errno = 0;
    // A shared writable mapping needs a descriptor open for writing. The read-only mapping below
    // shows that the protection was refused, not the buffer.
    EXPECT_EQ(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, buf.get(), 0), MAP_FAILED);
    EXPECT_EQ(errno, EACCES);
    void *p = mmap(nullptr, page, PROT_READ, MAP_SHARED, buf.get(), 0);
    ASSERT_NE(p, MAP_FAILED);
    munmap(p, page);
}

TEST_F(DmabufMmap, ProtectedBufferRefusesEveryMapping) {
    // Comes before alloc(), so that the buffer is taken from a protected heap.
    make(true);
    const uint64_t page = page_size();
    UniqueFd buf(alloc(page));
    ASSERT_TRUE(buf.valid());
    for (int prot : {PROT_READ, PROT_READ | PROT_WRITE}) {
        for (int flags : {MAP_SHARED, MAP_PRIVATE}) {
            errno = 0;
            EXPECT_EQ(mmap(nullptr, page, prot, flags, buf.get(), 0), MAP_FAILED);
            EXPECT_EQ(errno, EINVAL);
        }
    }
    // The simulator's back door still reaches the contents.
    EXPECT_EQ(norv_sim_dmabuf_write(buf.get(), 0, "key", 3), 3);
    char back[3];
    EXPECT_EQ(norv_sim_dmabuf_read(buf.get(), 0, back, 3), 3);
    EXPECT_EQ(std::memcmp(back, "key", 3), 0);
}

}  // namespace
