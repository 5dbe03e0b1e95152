// SPDX-License-Identifier: BSD-2-Clause
// DMA_HEAP_IOCTL_ALLOC on simulated heaps, checked against the kernel's
// answers, and the buffers it makes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "dma_heap_uapi.h"
#include "norv_sim_platform.h"
#include "sim_kernel_fixture.h"

namespace {

// Sends the allocation ioctl to simulated heaps and checks return value, errno and the descriptor
// that comes back. A table of requests covers lengths and flags; each accepted one is followed
// through fstat, fcntl and norv_sim_dmabuf_identify, which must agree with the request. Further
// tests send commands a heap does not know, send the allocation to files that are no heap, and
// compare the identity of buffers. UniqueFd closes each buffer of the table before the next case
// starts.
struct AllocCase {
    const char *what;
    uint64_t len;
    // Goes both ways: it has to be 0 on entry, and holds the new descriptor after a success.
    uint32_t fd;
    uint32_t fd_flags;
    uint64_t heap_flags;
    int err;            // 0: success
    uint64_t size;      // st_size on success, in pages (UINT64_MAX: same as len)
};

class HeapAlloc : public SmallHeap {};

TEST_F(HeapAlloc, AnswersAsTheKernel) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint32_t rw = O_RDWR | O_CLOEXEC;
    // Lengths are rounded up to whole pages before they are judged. With 4096-byte pages, 4097
    // becomes 8192, two pages. UINT64_MAX - page + 1 is already a multiple of the page, stays huge
    // and fails on capacity with ENOMEM; one byte more wraps to 0 and gets EINVAL, as length 0
    // does.
    const AllocCase cases[] = {
        {"length 0", 0, 0, rw, 0, EINVAL, 0},
        {"one byte takes a page", 1, 0, rw, 0, 0, 1},
        {"exactly a page", page, 0, rw, 0, 0, 1},
        {"a page and a byte", page + 1, 0, rw, 0, 0, 2},
        {"the whole capacity", kCapacityPages * page, 0, rw, 0, 0, kCapacityPages},
        {"a byte past the capacity", kCapacityPages * page + 1, 0, rw, 0, ENOMEM, 0},
        {"2^64-1 aligns to 0", UINT64_MAX, 0, rw, 0, EINVAL, 0},
        {"within a page of 2^64", UINT64_MAX - page + 2, 0, rw, 0, EINVAL, 0},
        {"last aligned length", UINT64_MAX - page + 1, 0, rw, 0, ENOMEM, 0},
        {"fd set on entry", page, 3, rw, 0, EINVAL, 0},
        {"O_NONBLOCK in fd_flags", page, 0, rw | O_NONBLOCK, 0, EINVAL, 0},
        {"read-only, no O_CLOEXEC", page, 0, O_RDONLY, 0, 0, 1},
        {"write-only", page, 0, O_WRONLY | O_CLOEXEC, 0, 0, 1},
        {"any heap flag", page, 0, rw, 1, EINVAL, 0},
        {"high heap flag", page, 0, rw, 1ull << 63, EINVAL, 0},
    };
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.what);
        norv::DmaHeapAllocationData data = {};
        data.len = c.len;
        data.fd = c.fd;
        data.fd_flags = c.fd_flags;
        data.heap_flags = c.heap_flags;
        errno = 0;
        int rc = ioctl(heap_fd(), norv::kDmaHeapIoctlAlloc, &data);
        if (c.err != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, c.err);
            EXPECT_EQ(data.fd, c.fd) << "fd is only written on success";
            continue;
        }
        ASSERT_EQ(rc, 0) << std::strerror(errno);
        // Owns the descriptor before the checks, because a failing ASSERT returns from the test at
        // once.
        UniqueFd buf(static_cast<int>(data.fd));
        struct stat st;
        ASSERT_EQ(fstat(buf.get(), &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.size * page);
        // The access mode is a two-bit field in which O_RDONLY is 0, so it is compared under its
        // mask. F_GETFL may report other flags too.
        EXPECT_EQ(fcntl(buf.get(), F_GETFL) & O_ACCMODE, static_cast<int>(c.fd_flags & O_ACCMODE));
        // Close-on-exec belongs to the descriptor, hence F_GETFD. FD_CLOEXEC and O_CLOEXEC are
        // different bits, so both sides are reduced to true or false first.
        EXPECT_EQ((fcntl(buf.get(), F_GETFD) & FD_CLOEXEC) != 0, (c.fd_flags & O_CLOEXEC) != 0);
        norv_sim_dmabuf_info info;
        ASSERT_EQ(norv_sim_dmabuf_identify(buf.get(), &info), 0);
        EXPECT_STREQ(info.heap, kHeapName);
        EXPECT_EQ(info.size, c.size * page);
    }
}

TEST_F(HeapAlloc, OtherRequestsAndOtherFiles) {
    // A request the heap would accept, so that the refusals below come from the command number,
    // the pointer or the kind of file and not from its contents.
    norv::DmaHeapAllocationData data = {};
    data.len = 1;
    data.fd_flags = O_RDWR | O_CLOEXEC;

    // The heap driver knows one command number; the next ones are EINVAL.
    errno = 0;
    EXPECT_EQ(ioctl(heap_fd(), _IOWR('H', 1, norv::DmaHeapAllocationData), &data), -1);
    EXPECT_EQ(errno, EINVAL);
    // Room for the terminal settings TCGETS would store if it were answered.
    struct termios_probe {
        char bytes[64];
    } tio;
    errno = 0;
    EXPECT_EQ(ioctl(heap_fd(), TCGETS, &tio), -1) << "isatty() on a heap";
    EXPECT_EQ(errno, EINVAL);
    // The VFS answers the generic requests itself.
    int on = 1;
    EXPECT_EQ(ioctl(heap_fd(), FIONBIO, &on), 0);
    // A bad pointer is a fault, not a crash.
    errno = 0;
    EXPECT_EQ(ioctl(heap_fd(), norv::kDmaHeapIoctlAlloc, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);

    // ALLOC on files that are no heap: ENOTTY from the real ioctl.
    const std::string plain = dir() + "/plain";
    // The temporary closes the new file at the end of the statement; the file is then reopened
    // read-only, the mode in which the default heaps are opened.
    ASSERT_TRUE(UniqueFd(open(plain.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).valid());
    UniqueFd file(open(plain.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int fd : {file.get(), null.get()}) {
        errno = 0;
        EXPECT_EQ(ioctl(fd, norv::kDmaHeapIoctlAlloc, &data), -1);
        EXPECT_EQ(errno, ENOTTY);
    }
}

TEST_F(HeapAlloc, BufferIdentity) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    UniqueFd a(alloc(page));
    // Both buffers stay open during the comparison, since an inode number may be used again once
    // its file is gone.
    UniqueFd b(alloc(page));
    ASSERT_TRUE(a.valid() && b.valid());
    struct stat sa, sb, sd;
    ASSERT_EQ(fstat(a.get(), &sa), 0);
    ASSERT_EQ(fstat(b.get(), &sb), 0);
    EXPECT_NE(sa.st_ino, sb.st_ino) << "every buffer has an inode of its own";
    EXPECT_EQ(sa.st_dev, sb.st_dev);
    UniqueFd dup_a(dup(a.get()));
    ASSERT_EQ(fstat(dup_a.get(), &sd), 0);
    EXPECT_EQ(sd.st_ino, sa.st_ino) << "a dup is the same buffer";
    // The size is fixed, as a dma-buf's.
    EXPECT_NE(ftruncate(a.get(), static_cast<off_t>(2 * page)), 0);
}

// A heap with a total pool, as a board's carve-out: allocations fail with
// ENOMEM once the live buffers hold it, and a buffer gives its bytes back
// with its last reference: a descriptor in any process of the sandbox or a
// mapping keeps it.
TEST_F(HeapAlloc, PoolIsSharedByTheLiveBuffers) {
    const uint64_t page = page_size();
    const std::string path = dir() + "/pooled_heap";
    ASSERT_EQ(norv_sim_heap_create_pooled(path.c_str(), kCapacityPages * page, 0, 4 * page), 0);
    UniqueFd heap(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(heap.valid());
    UniqueFd three(alloc_from(heap.get(), 3 * page));
    UniqueFd one(alloc_from(heap.get(), page));
    ASSERT_TRUE(three.valid() && one.valid());
    errno = 0;
    EXPECT_EQ(alloc_from(heap.get(), 1), -1);
    EXPECT_EQ(errno, ENOMEM);

    // Still held by a mapping after its descriptor is closed.
    void *map = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, one.get(), 0);
    ASSERT_NE(map, MAP_FAILED);
    one.reset();
    EXPECT_EQ(alloc_from(heap.get(), page), -1) << "a mapped buffer gave its bytes back";
    ASSERT_EQ(munmap(map, page), 0);
    UniqueFd again(alloc_from(heap.get(), page));
    EXPECT_TRUE(again.valid()) << "the last reference went and the pool did not get the bytes back";

    // Still held by another process of the sandbox.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 0;
        if (write(ready[1], &c, 1) != 1) _exit(1);
        _exit(read(done[0], &c, 1) == 1 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    three.reset();
    EXPECT_EQ(alloc_from(heap.get(), page), -1) << "a buffer held by another process gave its bytes back";
    ASSERT_EQ(write(done[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    UniqueFd last(alloc_from(heap.get(), 3 * page));
    EXPECT_TRUE(last.valid());
}

// Runs without the SmallHeap fixture: the heaps at the fixed paths have to be there already.
TEST(DefaultHeaps, ProtectionAndNames) {
    struct Expect {
        const char *path;
        const char *name;
        int is_protected;
    } heaps[] = {
        {NORV_SIM_HEAP_VPU_PRIVATE, "vpu_private", 0},
        {NORV_SIM_HEAP_VPU_PROTECTED, "vpu_protected", 1},
        {NORV_SIM_HEAP_MEDIA_PROTECTED, "media_protected", 1},
    };
    for (const Expect &h : heaps) {
        SCOPED_TRACE(h.path);
        // The heap device only needs to be open for reading.
        UniqueFd heap(open(h.path, O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(heap.valid());
        // 0x400000 is 4 MiB, a multiple of the usual page sizes, so rounding leaves it alone and
        // info.size must equal the request.
        UniqueFd buf(alloc_from(heap.get(), 0x400000));
        ASSERT_TRUE(buf.valid());
        norv_sim_dmabuf_info info;
        ASSERT_EQ(norv_sim_dmabuf_identify(buf.get(), &info), 0);
        EXPECT_STREQ(info.heap, h.name);
        EXPECT_EQ(info.is_protected, h.is_protected);
        EXPECT_EQ(info.size, 0x400000u);
    }
}

}  // namespace
