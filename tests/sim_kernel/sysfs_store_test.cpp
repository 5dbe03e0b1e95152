// SPDX-License-Identifier: BSD-2-Clause
// sysfs stores on the simulated VPU driver's attributes: what write() gets
// back, what the driver sees, and the driver's own hold on the buffer.
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_kernel_fixture.h"

namespace {

// Writes to a simulated VPU driver's sysfs attributes with plain open() and write(), then compares
// what the writer got back with the driver's own record of the store. The fixture creates the
// device before a test and destroys it afterwards; reply() is the writer's side and next() waits
// for the driver's record. A record can carry held_fd, a descriptor that belongs to the test and
// has to be closed. Some tests first change how the device behaves, through its accept limit,
// store error or attribute mode, and then write.
constexpr char kDevpath[] = "/devices/norv-sim-test/vpu0";

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VpuStore : public ::testing::Test {
protected:
    void SetUp() override {
        dev_ = norv_sim_vpu_create(kDevpath);
        ASSERT_NE(dev_, nullptr) << std::strerror(errno);
    }
    void TearDown() override {
        // Collects the records that a test left behind, without waiting, because each may carry an
        // open descriptor. The null check covers a failed SetUp() and the test that destroys the
        // device itself.
        norv_sim_reply r;
        while (dev_ != nullptr && norv_sim_vpu_wait_reply(dev_, 0, &r) == 1)
            if (r.held_fd >= 0) close(r.held_fd);
        norv_sim_vpu_destroy(dev_);
    }
    static std::string attr(const char *name) { return std::string("/sys") + kDevpath + "/" + name; }

    // One open, one write, one close, as the daemon replies.
    ssize_t reply(const char *name, const void *bytes, size_t len, int *err = nullptr) {
        // A failed open gives -2, so that a caller can tell it from the -1 of a failed write(). In
        // both cases *err gets the errno of the call that failed.
        UniqueFd fd(open(attr(name).c_str(), O_WRONLY));
        if (!fd.valid()) {
            if (err) *err = errno;
            return -2;
        }
        // Cleared so that *err is 0 after a write that succeeds, not a value left from an earlier
        // call.
        errno = 0;
        ssize_t n = write(fd.get(), bytes, len);
        if (err) *err = errno;
        return n;
    }
    norv_sim_reply next() {
        norv_sim_reply r{};
        // Zero would be a valid descriptor. With -1, a caller that goes on after a timeout does
        // not close descriptor 0 as if it were a held buffer.
        r.held_fd = -1;
        EXPECT_EQ(norv_sim_vpu_wait_reply(dev_, 5000, &r), 1) << "no store() reached the driver";
        return r;
    }

    norv_sim_vpu *dev_ = nullptr;
};

TEST_F(VpuStore, HoldOutlivesTheWritersDescriptor) {
    UniqueFd heap(open(NORV_SIM_HEAP_VPU_PRIVATE, O_RDONLY | O_CLOEXEC));
    const uint64_t size = 2 * page_size();
    int buf = alloc_from(heap.get(), size);
    ASSERT_GE(buf, 0);
    ASSERT_EQ(norv_sim_dmabuf_write(buf, 0, "hello", 5), 5);
    // The reply is the descriptor number itself, four bytes in native order. The number has a
    // meaning only in the writing process and only while buf is open, so the driver has to take
    // its hold during the write.
    int32_t number = buf;
    EXPECT_EQ(reply("memory", &number, sizeof number), 4);
    close(buf);  // what the daemon does right after the write

    norv_sim_reply r = next();
    EXPECT_EQ(r.attr, NORV_SIM_ATTR_MEMORY);
    EXPECT_EQ(r.len, 4u);
    EXPECT_EQ(r.offered, 4u);
    EXPECT_EQ(r.result, 4);
    EXPECT_EQ(std::memcmp(r.bytes, &number, 4), 0);
    ASSERT_GE(r.held_fd, 0);
    UniqueFd held(r.held_fd);
    norv_sim_dmabuf_info info;
    ASSERT_EQ(norv_sim_dmabuf_identify(held.get(), &info), 0);
    EXPECT_STREQ(info.heap, "vpu_private");
    EXPECT_EQ(info.size, size);
    char back[5];
    EXPECT_EQ(norv_sim_dmabuf_read(held.get(), 0, back, 5), 5);
    EXPECT_EQ(std::memcmp(back, "hello", 5), 0);
    // Reading the attribute returns the stored bytes as they were written, here the raw number and
    // not its decimal text.
    EXPECT_EQ(slurp(attr("memory")), std::string(reinterpret_cast<char *>(&number), 4));
}

TEST_F(VpuStore, HoldTakenFromAnotherProcess) {
    const std::string target = attr("firmware");
    // The probe gets a heap, a size and the attribute to write to. The checks below also rely on
    // it putting the text "probe" at the start of its buffer.
    const char *argv[] = {NORV_SIM_KERNEL_PROBE, "store", NORV_SIM_HEAP_VPU_PROTECTED, "4096", target.c_str(), nullptr};
    std::unique_ptr<norv_sim_process, void (*)(norv_sim_process *)> p(norv_sim_process_start(argv, nullptr, nullptr),
                                                                       norv_sim_process_destroy);
    ASSERT_TRUE(p);
    int status = norv_sim_process_wait(p.get(), 10000);
    const std::string out = norv_sim_process_output(p.get(), 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("wrote 4 errno=0\n"), std::string::npos) << out;

    norv_sim_reply r = next();  // the writer has exited by now
    EXPECT_EQ(r.attr, NORV_SIM_ATTR_FIRMWARE);
    ASSERT_GE(r.held_fd, 0);
    UniqueFd held(r.held_fd);
    norv_sim_dmabuf_info info;
    ASSERT_EQ(norv_sim_dmabuf_identify(held.get(), &info), 0);
    EXPECT_STREQ(info.heap, "vpu_protected");
    EXPECT_EQ(info.is_protected, 1);
    char back[5];
    EXPECT_EQ(norv_sim_dmabuf_read(held.get(), 0, back, 5), 5);
    EXPECT_EQ(std::memcmp(back, "probe", 5), 0);
}

TEST_F(VpuStore, AcceptsWhatTheDriverTakes) {
    const size_t page = static_cast<size_t>(page_size());
    struct Case {
        const char *what;
        norv_sim_vpu_attr attr;
        // How many bytes store() takes: 19 makes a 20-byte write() return 19, and 0 makes it
        // return 0. With -1 only the page limit applies, so two pages offered come back as one.
        long accept;
        size_t offered;
        ssize_t result;  // also the reply's len
        bool holds;
    } cases[] = {
        {"19 of a 20-byte firmware reply", NORV_SIM_ATTR_FIRMWARE, 19, 20, 19, true},
        {"3 of 4 bytes: the number is not taken", NORV_SIM_ATTR_MEMORY, 3, 4, 3, false},
        {"nothing", NORV_SIM_ATTR_HARDWARE, 0, 4, 0, false},
        {"sysfs passes one page to store()", NORV_SIM_ATTR_HARDWARE, -1, 2 * page, static_cast<ssize_t>(page), false},
    };
    // Indexed by the attr value of a case, so the order here has to follow the enum's.
    const char *names[] = {"firmware", "memory", "hardware"};
    UniqueFd heap(open(NORV_SIM_HEAP_VPU_PRIVATE, O_RDONLY | O_CLOEXEC));
    UniqueFd buf(alloc_from(heap.get(), 4096));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(norv_sim_vpu_set_accept(dev_, c.attr, c.accept), 0);
        // The descriptor number goes over the first four bytes and the rest stays filler: 16 bytes
        // of 0x5a in the 20-byte case. A case must offer at least four bytes, or the memcpy()
        // below would write past the vector.
        std::vector<unsigned char> bytes(c.offered, 0x5a);
        int32_t number = buf.get();
        std::memcpy(bytes.data(), &number, sizeof number);
        EXPECT_EQ(reply(names[c.attr], bytes.data(), bytes.size()), c.result);
        norv_sim_reply r = next();
        EXPECT_EQ(r.attr, c.attr);
        EXPECT_EQ(r.offered, c.offered);
        EXPECT_EQ(r.len, static_cast<size_t>(c.result));
        // A hold needs the whole number and an attribute that names a buffer. The first 19 bytes
        // of the firmware reply include the number, 3 bytes of the memory reply do not, and on
        // hardware no hold is expected although the same number is written.
        EXPECT_EQ(r.held_fd >= 0, c.holds);
        if (r.held_fd >= 0) close(r.held_fd);
        EXPECT_EQ(slurp(attr(names[c.attr])).size(), static_cast<size_t>(c.result)) << "contents replaced";
    }
}

// dma_buf_get() in the driver takes DMA-BUFs only: a reply naming any other
// file is stored, but the driver holds nothing.
TEST_F(VpuStore, HoldsOnlyDmaBufs) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd sock(pair[0]), peer(pair[1]);
    UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    // A memfd has a size and can be mapped, much like a DMA-BUF, so this case shows that the
    // driver goes by the kind of file.
    UniqueFd memfd(memfd_create("norv-plain", MFD_CLOEXEC));
    ASSERT_EQ(ftruncate(memfd.get(), 4096), 0);
    const struct {
        const char *what;
        int fd;
    } cases[] = {{"/dev/null", null.get()}, {"a socket", sock.get()}, {"a memfd that is no dma-buf", memfd.get()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.fd, 0);
        int32_t number = c.fd;
        EXPECT_EQ(reply("memory", &number, sizeof number), 4);
        norv_sim_reply r = next();
        EXPECT_EQ(r.result, 4);
        EXPECT_EQ(std::memcmp(r.bytes, &number, 4), 0);
        EXPECT_EQ(r.held_fd, -1) << "held as a buffer";
        if (r.held_fd >= 0) close(r.held_fd);
    }
}

TEST_F(VpuStore, FailingStoreAndEmptyWrite) {
    // The error is set as a positive errno. The writer sees -1 with errno EIO, while the driver's
    // record has -EIO, the form in which a kernel store() returns it.
    ASSERT_EQ(norv_sim_vpu_set_store_error(dev_, NORV_SIM_ATTR_HARDWARE, EIO), 0);
    int32_t one = 1;
    int err = 0;
    EXPECT_EQ(reply("hardware", &one, sizeof one, &err), -1);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(next().result, -EIO);

    // Zero removes the error again, so the empty write below is judged on its own.
    ASSERT_EQ(norv_sim_vpu_set_store_error(dev_, NORV_SIM_ATTR_HARDWARE, 0), 0);
    EXPECT_EQ(reply("hardware", &one, 0), 0);
    norv_sim_reply r;
    EXPECT_EQ(norv_sim_vpu_wait_reply(dev_, 100, &r), 0) << "sysfs calls no store() for 0 bytes";
}

TEST_F(VpuStore, AttributeModes) {
    int32_t one = 1;
    int err = 0;
    ASSERT_EQ(norv_sim_vpu_set_attr(dev_, NORV_SIM_ATTR_FIRMWARE, NORV_SIM_ATTR_REFUSE_OPEN), 0);
    EXPECT_EQ(reply("firmware", &one, 4, &err), -2);
    EXPECT_EQ(err, EACCES);
    UniqueFd reading(open(attr("firmware").c_str(), O_RDONLY));
    EXPECT_TRUE(reading.valid()) << "only writing is refused";

    ASSERT_EQ(norv_sim_vpu_set_attr(dev_, NORV_SIM_ATTR_MEMORY, NORV_SIM_ATTR_ABSENT), 0);
    EXPECT_EQ(reply("memory", &one, 4, &err), -2);
    EXPECT_EQ(err, ENOENT);
    errno = 0;
    // Without O_CREAT the absent attribute gave ENOENT. With it the error becomes EACCES, and the
    // stat() below checks that no file was left at that path.
    EXPECT_EQ(open(attr("memory").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EACCES) << "sysfs cannot create files";
    struct stat st;
    EXPECT_NE(stat(attr("memory").c_str(), &st), 0);

    ASSERT_EQ(norv_sim_vpu_set_attr(dev_, NORV_SIM_ATTR_MEMORY, NORV_SIM_ATTR_PRESENT), 0);
    EXPECT_EQ(reply("memory", &one, 4), 4);
    // The record is dropped without closing held_fd. That is fine here because the reply was the
    // number 1, normally standard output, which is no DMA-BUF for the driver to hold.
    EXPECT_EQ(next().attr, NORV_SIM_ATTR_MEMORY);

    // The open family is covered, not just open().
    ASSERT_EQ(norv_sim_vpu_set_attr(dev_, NORV_SIM_ATTR_FIRMWARE, NORV_SIM_ATTR_REFUSE_OPEN), 0);
    // The name passed to openat() is relative, so the refusal has to work from the folder's
    // descriptor and not from a full path in the call.
    UniqueFd dir(open((std::string("/sys") + kDevpath).c_str(), O_RDONLY | O_DIRECTORY));
    errno = 0;
    EXPECT_EQ(openat(dir.get(), "firmware", O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(VpuStore, OrdinaryFilesOfTheSameNameAreUntouched) {
    char tmpl[] = "/dev/shm/norv-attr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/memory";
    {
        UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(write(fd.get(), "abc", 3), 3);
        EXPECT_EQ(write(fd.get(), "def", 3), 3);
    }
    // Both writes went through one descriptor, so an ordinary file has them one after the other.
    // An attribute replaces its contents with each store and would read "def".
    EXPECT_EQ(slurp(path), "abcdef");
    norv_sim_reply r;
    EXPECT_EQ(norv_sim_vpu_wait_reply(dev_, 100, &r), 0);
    unlink(path.c_str());
    rmdir(tmpl);
}

TEST_F(VpuStore, GoneDriverIsNoDevice) {
    // Opened while the device still exists, so that the failure below comes from write() and not
    // from open().
    UniqueFd fd(open(attr("hardware").c_str(), O_WRONLY));
    ASSERT_TRUE(fd.valid());
    norv_sim_vpu_destroy(dev_);
    // TearDown() tests this pointer before it collects records, so it must not keep pointing at
    // the destroyed device.
    dev_ = nullptr;
    int32_t one = 1;
    errno = 0;
    EXPECT_EQ(write(fd.get(), &one, sizeof one), -1);
    EXPECT_EQ(errno, ENODEV);
}

}  // namespace
