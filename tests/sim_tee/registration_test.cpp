// SPDX-License-Identifier: BSD-2-Clause
// Registration of buffers by descriptor: only the simulated heaps' dma-bufs
// are taken, and the registration holds the buffer on its own.
#include <dirent.h>
#include <fcntl.h>

#include "sim_tee_fixture.h"

namespace sim_tee_test {
namespace {

// Checks which descriptors TEEC_RegisterSharedMemoryFileDescriptor takes and who owns what
// afterwards. The refusal test breaks its arguments row by row and expects the same error, with
// the live count and the process's descriptors unchanged. The other two register a good buffer:
// one watches the library's own descriptor come and go, the other dumps the buffer through the
// trusted application after the caller has closed its descriptor. This counter also counts ".",
// ".." and the directory's own descriptor, so only the difference between two calls means
// anything.
int open_fd_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

TEST_F(TaSessionTest, RegistrationRefusals) {
    Fd dmabuf = make_dmabuf(4096);
    Fd plain_memfd(memfd_create("just-a-memfd", MFD_CLOEXEC));
    // Has the prefix and a heap name, but ends in ":x" where make_dmabuf writes ":p" or ":s".
    Fd bad_marker(memfd_create("norv-dmabuf:test_heap:x", MFD_CLOEXEC));
    Fd paged(memfd_create("norv-dmabuf:system:s:pages", MFD_CLOEXEC));
    Fd regular(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    Fd pipe_r(pipe_fds[0]), pipe_w(pipe_fds[1]);
    // A new memfd is empty. One page gives these two the size of an acceptable buffer, so size is
    // no ground for refusing them.
    ASSERT_EQ(ftruncate(plain_memfd.get(), 4096), 0);
    ASSERT_EQ(ftruncate(paged.get(), 4096), 0);

    struct Case {
        const char *what;
        bool with_ctx;
        bool with_shm;
        int fd;
        uint32_t flags;
    };
    const Case cases[] = {
        {"null context", false, true, dmabuf.get(), 3},
        {"null shared memory", true, false, dmabuf.get(), 3},
        {"negative descriptor", true, true, -1, 3},
        {"no flags", true, true, dmabuf.get(), 0},
        {"unknown flag", true, true, dmabuf.get(), 4},
        {"known and unknown flags", true, true, dmabuf.get(), 7},
        {"ordinary memfd", true, true, plain_memfd.get(), 3},
        {"memfd without heap marker", true, true, bad_marker.get(), 3},
        {"buffer of scattered pages", true, true, paged.get(), 3},
        {"regular file", true, true, regular.get(), 3},
        {"pipe", true, true, pipe_r.get(), 3},
        {"closed descriptor", true, true, 1000, 3},
    };
    // Taken once the descriptors above are open, so the difference at the end is only what the
    // refused registrations leave behind.
    const int fds_before = open_fd_count();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TEEC_SharedMemory shm;
        std::memset(&shm, 0, sizeof shm);
        shm.flags = c.flags;
        // A sentinel: success overwrites size with the buffer's own, so finding 123 again shows
        // that the refusal wrote nothing there.
        shm.size = 123;
        EXPECT_EQ(TEEC_RegisterSharedMemoryFileDescriptor(c.with_ctx ? &ctx_ : nullptr, c.with_shm ? &shm : nullptr,
                                                          c.fd),
                  TEEC_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(shm.size, 123u);
        norv_sim_tee_counts counts{};
        norv_sim_tee_get_counts(&counts);
        EXPECT_EQ(counts.shms, before_.shms);
    }
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(TaSessionTest, RegistrationHoldsItsOwnDescriptor) {
    Fd buf = make_dmabuf(3 * 4096, true, "vpu_protected");
    const int fds_before = open_fd_count();
    TEEC_SharedMemory shm;
    std::memset(&shm, 0, sizeof shm);
    // Non-null on purpose, so the null found afterwards must have been written by the
    // registration.
    shm.buffer = &shm;
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_RegisterSharedMemoryFileDescriptor(&ctx_, &shm, buf.get()), TEEC_SUCCESS);
    EXPECT_EQ(shm.buffer, nullptr);
    EXPECT_EQ(shm.size, 3u * 4096);
    EXPECT_EQ(shm.flags, TEEC_MEM_INPUT | TEEC_MEM_OUTPUT);
    // The registration adds one descriptor of its own, kept in imp.fd, beside the caller's. The
    // trace line below gives the caller's number, not this one.
    EXPECT_EQ(open_fd_count(), fds_before + 1);
    EXPECT_EQ(fcntl(shm.imp.fd, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(trace_lines().back(), "register ctx=" + std::to_string(ctx_.imp.id) +
                                        " shm=" + std::to_string(shm.imp.id) + " fd=" + std::to_string(buf.get()) +
                                        " flags=0x3 size=12288 heap=vpu_protected result=0x0");

    TEEC_ReleaseSharedMemory(&shm);
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_EQ(fcntl(buf.get(), F_GETFD), FD_CLOEXEC) << "the caller's descriptor must stay open";
}

TEST_F(TaSessionTest, CallerMayCloseItsDescriptorAfterRegistering) {
    const std::vector<uint8_t> frame = pattern(4096, 1);
    Fd buf = make_dmabuf(4096);
    ASSERT_EQ(norv_sim_dmabuf_write(buf.get(), 0, frame.data(), frame.size()), 4096);
    TEEC_SharedMemory *shm = register_fd(buf.get());
    ASSERT_NE(shm, nullptr);
    // From here the test holds the buffer only through the registration, so the dump can match
    // only if that keeps the memory alive.
    buf.reset();

    std::vector<uint8_t> dst(4096);
    TEEC_Operation op =
        zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
    op.params[0].memref = {shm, dst.size(), 0};
    op.params[1].tmpref = {dst.data(), dst.size()};
    uint32_t origin = 0;
    ASSERT_EQ(invoke(kCmdDump, &op, &origin), TEEC_SUCCESS);
    EXPECT_EQ(dst, frame);
}

}  // namespace
}  // namespace sim_tee_test
