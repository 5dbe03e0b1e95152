// SPDX-License-Identifier: BSD-2-Clause
// The simulated TEE driver as OP-TEE's libteec sees it: the uAPI of
// /dev/tee0 spoken directly, in the sandbox with the preload. The checks are
// the kernel's; the answers behind them the simulated trusted application's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norv_sim_platform.h>
#include <norv_sim_tee.h>
#include <norv_sim_tee_device.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dma_heap_uapi.h"
#include "sim_tee_fixture.h"
#include "tee_uapi.h"
#include "traced_types.h"
#include "unique_fd.h"

namespace {

using norv::TeeParam;
using norv::UniqueFd;

// Oracle copy of the trusted application's UUID, as the uAPI carries it.
constexpr uint8_t kTaUuid[16] = {0xce, 0x39, 0x61, 0xc8, 0x15, 0x00, 0x4a, 0xb9,
                                 0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a};
using sim_tee_test::kCmdDecrypt;
using sim_tee_test::kCmdDump;
using sim_tee_test::heap_buffer;
using sim_tee_test::kCmdInitHw;
using sim_tee_test::trace_lines;
constexpr uint64_t kMemIn = norv::kTeeParamAttrMemrefInput;
constexpr uint64_t kMemOut = norv::kTeeParamAttrMemrefOutput;
constexpr uint64_t kValOut = norv::kTeeParamAttrValueOutput;

// An argument record and its parameters, as libteec lays them out.
template <typename Arg>
struct Record {
    // The parameters must follow the argument without a gap, because the lengths passed to the
    // driver are computed as the argument's size plus a whole number of parameters.
    Arg arg;
    TeeParam params[4];
};

// Two layers of result. A negative rc means the kernel refused the call and the other fields say
// nothing about the TEE. An rc of 0 with a non-zero ret means that the TEE was reached and
// answered with a failure, for example rc 0, ret 0xFFFF000C, origin 3.
struct Answer {
    int rc;  // the ioctl's, -errno on failure
    uint32_t ret;
    uint32_t origin;
};

std::vector<std::string> trace_calls() {
    std::vector<std::string> out;
    for (const std::string &line : trace_lines()) out.push_back(line.substr(0, line.find(' ')));
    return out;
}

// Goes through the whole trace and keeps the latest match, so after a loop step it is that step's
// line. The result is empty when the call was not traced.
std::string last_line(const char *call) {
    std::string found;
    for (const std::string &line : trace_lines())
        if (line.rfind(std::string(call) + " ", 0) == 0) found = line;
    return found;
}

// errno is read straight after the call, before anything else can change it. Results of 0 and
// above pass through, since the shared memory requests return a new descriptor that the caller
// then owns.
int ioctl_rc(int fd, unsigned long request, void *arg) {
    const int rc = ioctl(fd, request, arg);
    return rc < 0 ? -errno : rc;
}

// The simulated TEE's accounting checks of every test, on a context of the
// device opened for the test.
class DriverTest : public sim_tee_test::TeeAccountingTest {
protected:
    // The base class takes its starting counts before the context is opened, so a test that closes
    // the context finds the context count back at that start.
    void SetUp() override {
        ASSERT_EQ(norv_sim_tee_devices_create_default(), 0);
        TeeAccountingTest::SetUp();
        ctx_ = open_device();
        ASSERT_TRUE(ctx_.valid());
    }
    // The context is closed before the base class does its final accounting. The default devices
    // are created again because some tests replace /dev/tee0 with one of fewer capabilities, which
    // would otherwise stay for the next test.
    void TearDown() override {
        ctx_.reset();
        ASSERT_EQ(norv_sim_tee_devices_create_default(), 0);
        TeeAccountingTest::TearDown();
    }

    static UniqueFd open_device(const char *path = NORV_SIM_TEE_DEVICE) {
        return UniqueFd(open(path, O_RDWR | O_CLOEXEC));
    }

    // The record has room for four parameters, so num_params must not exceed 4. *session is
    // written whatever the outcome, and is of use only when both rc and ret are 0.
    static Answer open_session(int ctx, uint32_t *session, uint32_t num_params = 4,
                               uint32_t login = norv::kTeeLoginPublic) {
        Record<norv::TeeOpenSessionArg> r{};
        std::memcpy(r.arg.uuid, kTaUuid, sizeof kTaUuid);
        r.arg.clnt_login = login;
        r.arg.num_params = num_params;
        norv::TeeBufData buf = {reinterpret_cast<uintptr_t>(&r), sizeof r.arg + num_params * sizeof(TeeParam)};
        const int rc = ioctl_rc(ctx, norv::kTeeIocOpenSession, &buf);
        *session = r.arg.session;
        return {rc, r.arg.ret, r.arg.ret_origin};
    }

    // Null params send four empty parameters. The length and the count are separate arguments so
    // that a test can make them disagree. All four parameters are copied in and out whatever the
    // count says.
    static Answer invoke(int ctx, uint32_t session, uint32_t func, TeeParam *params,
                         uint64_t buf_len = sizeof(Record<norv::TeeInvokeArg>), uint32_t num_params = 4) {
        Record<norv::TeeInvokeArg> r{};
        r.arg.func = func;
        r.arg.session = session;
        r.arg.num_params = num_params;
        if (params != nullptr) std::memcpy(r.params, params, sizeof r.params);
        norv::TeeBufData buf = {reinterpret_cast<uintptr_t>(&r), buf_len};
        const int rc = ioctl_rc(ctx, norv::kTeeIocInvoke, &buf);
        // The sizes and values the TEE answered go back to the caller, so calling again with the
        // same array sends the updated sizes. The test of registered user memory relies on it.
        if (params != nullptr) std::memcpy(params, r.params, sizeof r.params);
        return {rc, r.arg.ret, r.arg.ret_origin};
    }

    static int close_session(int ctx, uint32_t session) {
        norv::TeeCloseSessionArg a = {session};
        return ioctl_rc(ctx, norv::kTeeIocCloseSession, &a);
    }

    static UniqueFd protected_buffer(uint64_t len) { return heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, len); }

    // SHM_REGISTER_FD: the registration's descriptor, its id in *id and
    // the buffer's (page-rounded) size in *size.
    static int register_fd(int ctx, int buffer, int32_t *id, uint64_t *size = nullptr, uint32_t flags = 0,
                           uint32_t *flags_out = nullptr) {
        // The outputs are copied from this record even after a refusal, so only the return value
        // tells whether they mean anything. On success it is a descriptor, usually handed to a
        // UniqueFd at once; a negative error makes that UniqueFd invalid.
        norv::TeeShmRegisterFdData d{};
        d.fd = buffer;
        d.flags = flags;
        const int rc = ioctl_rc(ctx, norv::kTeeIocShmRegisterFd, &d);
        *id = d.id;
        if (size != nullptr) *size = d.size;
        if (flags_out != nullptr) *flags_out = d.flags;
        return rc;
    }

    UniqueFd ctx_;
};

TEST_F(DriverTest, VersionReportsOpteeAndTheDeviceCapabilities) {
    norv::TeeVersionData v{};
    ASSERT_EQ(ioctl_rc(ctx_.get(), norv::kTeeIocVersion, &v), 0);
    EXPECT_EQ(v.impl_id, norv::kTeeImplIdOptee);
    // Compared for equality, so a capability gained by accident fails as much as one lost. libteec
    // picks its way of passing temporary memory by REG_MEM.
    EXPECT_EQ(v.gen_caps, norv::kTeeGenCapGp | norv::kTeeGenCapRegMem | norv::kTeeGenCapMemrefNull);
    UniqueFd priv = open_device(NORV_SIM_TEE_PRIV_DEVICE);
    ASSERT_EQ(ioctl_rc(priv.get(), norv::kTeeIocVersion, &v), 0);
    EXPECT_EQ(v.gen_caps, norv::kTeeGenCapGp | norv::kTeeGenCapPrivileged);
    // The supplicant's device has no sessions; unknown requests are EINVAL.
    uint32_t session = 0;
    EXPECT_EQ(open_session(priv.get(), &session).rc, -EINVAL);
    EXPECT_EQ(ioctl_rc(ctx_.get(), _IOR(norv::kTeeIocMagic, 7, uint32_t), &v), -EINVAL);
    // Only the two opens leave a line: neither the version requests nor the requests refused above
    // are traced.
    EXPECT_EQ(trace_calls(), (std::vector<std::string>{"initialize", "initialize"}));
}

TEST_F(DriverTest, CommandWithoutParametersReachesTheApplication) {
    uint32_t session = 0;
    const Answer opened = open_session(ctx_.get(), &session);
    ASSERT_EQ(opened.rc, 0);
    ASSERT_EQ(opened.ret, 0u);
    const Answer a = invoke(ctx_.get(), session, kCmdInitHw, nullptr);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.ret, 0u);
    EXPECT_EQ(a.origin, static_cast<uint32_t>(TEEC_ORIGIN_TRUSTED_APP));
    // The complete line is compared, so all four parameters must be traced even when none is used.
    EXPECT_EQ(last_line("invoke"), "invoke session=" + std::to_string(session) + " cmd=2 " +
                                       norv_test::traced_types(norv::kTeeParamAttrNone) +
                                       " result=0x0 origin=4 p0=none p1=none p2=none p3=none");
    EXPECT_EQ(close_session(ctx_.get(), session), 0);
}

// What the kernel refuses before OP-TEE sees anything, one case per check.
TEST_F(DriverTest, ArgumentChecksOfTheKernel) {
    uint32_t session = 0;
    ASSERT_EQ(open_session(ctx_.get(), &session).rc, 0);
    UniqueFd other = open_device();
    UniqueFd buffer = protected_buffer(8192);
    int32_t mine = 0, theirs = 0;
    uint64_t size = 0;
    UniqueFd mine_fd(register_fd(ctx_.get(), buffer.get(), &mine, &size));
    // The same buffer is registered once in each context. The two ids then differ only in who owns
    // them, which is what the row with the other context's shm needs.
    UniqueFd theirs_fd(register_fd(other.get(), buffer.get(), &theirs));
    ASSERT_TRUE(mine_fd.valid() && theirs_fd.valid());
    const uint64_t full = sizeof(Record<norv::TeeInvokeArg>);
    // The field fault says whether the driver counts the refusal as misuse, which it does not do
    // for every refusal. In this table only the id that was never given out counts.
    struct Case {
        const char *what;
        TeeParam p0;
        uint64_t buf_len;
        uint32_t num_params;
        int rc;
        bool fault;
    };
    // A memory reference is written as attributes, offset, size, id. Starting at size - 1 with 2
    // bytes ends one byte too far, while size - 16 with 16 bytes ends exactly at the limit and is
    // accepted. In the wrapping row 2 + (2^64 - 1) comes to 1, which would look in range if only
    // the sum were compared.
    const Case cases[] = {
        {"record shorter than its header", {}, sizeof(norv::TeeInvokeArg) - 1, 4, -EINVAL, false},
        {"record longer than the kernel takes", {}, norv::kTeeMaxArgSize + 8, 4, -EINVAL, false},
        {"length and num_params disagree", {}, full, 3, -EINVAL, false},
        {"unknown attribute bits", {0x200, 0, 0, 0}, full, 4, -EINVAL, false},
        {"no such type", {4, 0, 0, 0}, full, 4, -EINVAL, false},
        {"shm id never given out", {kMemIn, 0, 16, 9999}, full, 4, -EINVAL, true},
        {"shm of another context", {kMemIn, 0, 16, static_cast<uint64_t>(theirs)}, full, 4, -EINVAL, false},
        {"range past the shm", {kMemIn, size - 1, 2, static_cast<uint64_t>(mine)}, full, 4, -EINVAL, false},
        {"range that wraps", {kMemIn, 2, ~0ull, static_cast<uint64_t>(mine)}, full, 4, -EINVAL, false},
        {"range that fits", {kMemIn, size - 16, 16, static_cast<uint64_t>(mine)}, full, 4, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TeeParam params[4] = {c.p0, {}, {}, {}};
        // Only the ioctl's own result is checked. For the last row 0 means the kernel let the call
        // through, whatever the application thinks of command 0x77.
        EXPECT_EQ(invoke(ctx_.get(), session, 0x77, params, c.buf_len, c.num_params).rc, c.rc);
        expected_faults_ += c.fault;
    }
    // Sessions belong to the context that opened them.
    EXPECT_EQ(invoke(other.get(), session, kCmdInitHw, nullptr).rc, -EINVAL);
    // Both refusals are faults, and neither may disturb the session, which its own context can
    // still close below.
    EXPECT_EQ(close_session(other.get(), session), -EINVAL);
    expected_faults_ += 2;
    EXPECT_EQ(close_session(ctx_.get(), session), 0);
    // The session is gone after the first close, so the second is refused and counted.
    EXPECT_EQ(close_session(ctx_.get(), session), -EINVAL);
    ++expected_faults_;
}

TEST_F(DriverTest, MemrefNullOnlyWithTheCapability) {
    TeeParam params[4] = {{kMemIn, 0, 0, norv::kTeeMemrefNull}, {}, {}, {}};
    uint32_t session = 0;
    ASSERT_EQ(open_session(ctx_.get(), &session).rc, 0);
    EXPECT_EQ(invoke(ctx_.get(), session, 0x77, params).rc, 0);
    EXPECT_NE(last_line("invoke").find(" p0=null:size=0 "), std::string::npos) << last_line("invoke");
    ASSERT_EQ(close_session(ctx_.get(), session), 0);

    // This replaces the device for contexts opened from now on. The new one has neither REG_MEM
    // nor the null memref, and the same parameters that just passed are refused on it.
    ASSERT_EQ(norv_sim_tee_device_create(NORV_SIM_TEE_DEVICE, NORV_SIM_TEE_CAP_GP), 0);
    UniqueFd plain = open_device();
    ASSERT_EQ(open_session(plain.get(), &session).rc, 0);
    EXPECT_EQ(invoke(plain.get(), session, 0x77, params).rc, -EINVAL);
    // Without REG_MEM the caller's memory cannot be registered either.
    char bytes[64];
    norv::TeeShmRegisterData reg = {reinterpret_cast<uintptr_t>(bytes), sizeof bytes, 0, 0};
    EXPECT_EQ(ioctl_rc(plain.get(), norv::kTeeIocShmRegister, &reg), -EINVAL);
    EXPECT_EQ(close_session(plain.get(), session), 0);
}

// libteec's path without REG_MEM: SHM_ALLOC, map, close the descriptor at
// once, use the shm in a command, unmap. The buffer lives while mapped.
TEST_F(DriverTest, AllocatedShmLivesWhileMappedAndCarriesATemporaryReference) {
    const char plain[] = "frame bytes out of protected memory";
    UniqueFd frame = protected_buffer(4096);
    ASSERT_EQ(norv_sim_dmabuf_write(frame.get(), 0, plain, sizeof plain), static_cast<ssize_t>(sizeof plain));
    int32_t frame_id = 0;
    // Registered before the test's own descriptor is dropped, so from the reset on the
    // registration alone keeps the frame alive.
    UniqueFd frame_reg(register_fd(ctx_.get(), frame.get(), &frame_id));
    ASSERT_TRUE(frame_reg.valid());
    frame.reset();  // the registration keeps the buffer

    norv::TeeShmAllocData alloc = {100, 0, 0};
    const int shm_fd = ioctl_rc(ctx_.get(), norv::kTeeIocShmAlloc, &alloc);
    ASSERT_GE(shm_fd, 0);
    // The driver rounds the size up and reports it back. The mapping and the unmapping below use
    // that size and not the 100 asked for.
    EXPECT_GE(alloc.size, 100u);
    void *map = mmap(nullptr, static_cast<size_t>(alloc.size), PROT_READ | PROT_WRITE, MAP_SHARED, shm_fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, frame_reg.get(), 0), MAP_FAILED);  // registrations: no
    // From here on the mapping is the only thing that holds the allocation. If closing the
    // descriptor freed it, the command below would be refused for an unknown id.
    close(shm_fd);

    // Installed before the session is opened, as the product build answers a dump with
    // ACCESS_DENIED.
    const norv_test::InstalledTa bringup(NORV_SIM_TEE_TA_BRINGUP);  // which dumps
    uint32_t session = 0;
    ASSERT_EQ(open_session(ctx_.get(), &session).rc, 0);
    // The input is 36 bytes, the text with its terminating zero, and the output offers 100. After
    // the call the output's size and the first value must both be 36, in place of the 100 and the
    // 5 sent. Because the zero is copied too, the mapping can be compared as a string.
    TeeParam params[4] = {{kMemIn, 0, sizeof plain, static_cast<uint64_t>(frame_id)},
                          {kMemOut, 0, 100, static_cast<uint64_t>(alloc.id)},
                          {kValOut, 5, 6, 7},
                          {}};
    const Answer a = invoke(ctx_.get(), session, kCmdDump, params);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.ret, 0u);
    EXPECT_EQ(params[1].b, sizeof plain);
    EXPECT_EQ(params[2].a, sizeof plain);
    EXPECT_STREQ(static_cast<const char *>(map), plain);
    // The spaces on both sides make the types match as a whole field and not as part of a longer
    // one.
    const std::string types = " " + norv_test::traced_types(kMemIn, kMemOut, kValOut) + " ";
    EXPECT_NE(last_line("invoke").find(types), std::string::npos) << last_line("invoke");

    munmap(map, static_cast<size_t>(alloc.size));
    // The context is still open, so it is the unmapping that ended the id. Using it again counts
    // as a fault.
    EXPECT_EQ(invoke(ctx_.get(), session, kCmdDump, params).rc, -EINVAL);  // freed with its last mapping
    ++expected_faults_;
    EXPECT_EQ(close_session(ctx_.get(), session), 0);
    // Released by hand so that its line is the last one in the trace when the calls are read.
    frame_reg.reset();
    const std::vector<std::string> calls = trace_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "shm_free"), 1);
    EXPECT_EQ(calls.back(), "release");
}

// Threads that each map an SHM_ALLOC buffer, close its descriptor, use it and
// unmap it, as libteec does for every temporary reference without REG_MEM.
// The kernel hands an unmapped range straight to the next mapping, often
// another thread's: a buffer must live until its own mapping goes, whoever
// maps at that address meanwhile.
TEST_F(DriverTest, AllocatedShmsOfThreadsLiveUntilTheirOwnUnmap) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    // One int per thread: each thread writes its own element only, so no lock is needed. They are
    // read after the join.
    std::vector<int> lost(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&lost, t] {
            const UniqueFd ctx = open_device();
            uint32_t session = 0;
            if (!ctx.valid() || open_session(ctx.get(), &session).rc != 0) {
                // A thread that cannot even start counts all its rounds as lost, so the comparison
                // at the end fails instead of passing with nothing tried.
                lost[t] = kRounds;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                norv::TeeShmAllocData alloc = {4096, 0, 0};
                const int fd = ioctl_rc(ctx.get(), norv::kTeeIocShmAlloc, &alloc);
                // A failed allocation becomes a failed mapping, so the two share one check below,
                // and that check skips the command when there is no memory to name.
                void *map = fd < 0 ? MAP_FAILED
                                   : mmap(nullptr, static_cast<size_t>(alloc.size), PROT_READ | PROT_WRITE,
                                          MAP_SHARED, fd, 0);
                // Closed at once, as libteec does. Between here and the munmap the buffer hangs on
                // this thread's mapping alone.
                if (fd >= 0) close(fd);
                TeeParam params[4] = {{kMemOut, 0, 16, static_cast<uint64_t>(alloc.id)}, {}, {}, {}};
                // The kernel accepts the command only while the id is live, so an rc other than 0
                // means the buffer went away too early. What the application says to 0x77 is not
                // looked at.
                if (map == MAP_FAILED || invoke(ctx.get(), session, 0x77, params).rc != 0) ++lost[t];
                if (map != MAP_FAILED) munmap(map, static_cast<size_t>(alloc.size));
            }
            close_session(ctx.get(), session);
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(lost, std::vector<int>(kThreads, 0)) << "buffers freed while still mapped";
    const std::vector<std::string> calls = trace_calls();
    // 4 threads of 300 rounds give 1200 frees, neither leaked nor doubled. Each round traces about
    // three lines, some 3600 in all. The trace keeps 10000, so much higher constants would push
    // early lines out and spoil this count.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "shm_free"), kThreads * kRounds);
}

TEST_F(DriverTest, RegisteredUserMemoryIsWrittenInPlace) {
    UniqueFd out = protected_buffer(4096);
    int32_t out_id = 0;
    UniqueFd out_reg(register_fd(ctx_.get(), out.get(), &out_id));
    ASSERT_TRUE(out_reg.valid());
    // 48 bytes that stay the caller's own memory. The vector is declared before its registration
    // and so outlives it.
    std::vector<uint8_t> input(16 + 32, 0);  // IV then ciphertext
    norv::TeeShmRegisterData reg = {reinterpret_cast<uintptr_t>(input.data()), input.size(), 0, 0};
    UniqueFd in_reg(ioctl_rc(ctx_.get(), norv::kTeeIocShmRegister, &reg));
    ASSERT_TRUE(in_reg.valid());
    uint32_t session = 0;
    ASSERT_EQ(open_session(ctx_.get(), &session).rc, 0);
    // The output offers 16 bytes for 32 bytes of ciphertext, so that the first call comes up
    // short.
    TeeParam params[4] = {{kMemIn, 0, input.size(), static_cast<uint64_t>(reg.id)},
                          {kMemOut, 0, 16, static_cast<uint64_t>(out_id)},
                          {kValOut, 0, 0, 0},
                          {}};
    // Too small: SHORT_BUFFER, with the size it takes answered in b.
    const Answer a = invoke(ctx_.get(), session, kCmdDecrypt, params);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.ret, 0xFFFF0010u);
    EXPECT_EQ(params[1].b, 32u);
    // Nothing is set in between: the first call left 32 in params[1].b, so the repeat offers
    // enough room and succeeds.
    EXPECT_EQ(invoke(ctx_.get(), session, kCmdDecrypt, params).ret, 0u);
    EXPECT_EQ(params[2].a, 32u);
    EXPECT_EQ(close_session(ctx_.get(), session), 0);
}

// SHM_REGISTER_FD takes flags 0 and a DMA-BUF of one of the TEE's heaps;
// every refusal is EINVAL, and traced. The answer carries the kernel's own
// flags.
TEST_F(DriverTest, RegisterFdRefusalsAreTraced) {
    constexpr char kPagedHeap[] = "/dev/dma_heap/system";
    ASSERT_EQ(norv_sim_heap_create_paged(kPagedHeap, 1 << 20), 0);
    const uint64_t len = 2 * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // Kept in a named string because the table stores only a pointer to its characters.
    const std::string paged_line = " size=" + std::to_string(len) + " heap=system result=-22";
    UniqueFd memfd(memfd_create("plain", MFD_CLOEXEC));
    UniqueFd paged = heap_buffer(kPagedHeap, len);
    UniqueFd buffer = protected_buffer(len);
    ASSERT_TRUE(paged.valid() && buffer.valid());
    struct Case {
        const char *what;
        int fd;
        uint32_t flags;
        const char *traced;
    };
    // The traced fields show how far each request got. With wrong flags a valid buffer is traced
    // as size=0 heap=-, so the flags are checked before the descriptor is looked up. The scattered
    // buffer was looked up, and its size and heap appear in the line.
    const Case cases[] = {
        {"not a DMA-BUF", memfd.get(), 0, " heap=- result=-22"},
        {"no such descriptor", 999, 0, " heap=- result=-22"},
        {"negative descriptor", -1, 0, " heap=- result=-22"},
        {"flags other than 0", buffer.get(), 1, " flags=0x1 size=0 heap=- result=-22"},
        {"scattered pages", paged.get(), 0, paged_line.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t id = 0;
        EXPECT_EQ(register_fd(ctx_.get(), c.fd, &id, nullptr, c.flags), -EINVAL);
        EXPECT_NE(last_line("register").find(c.traced), std::string::npos) << last_line("register");
    }
    int32_t id = 0;
    uint64_t size = 0;
    uint32_t flags = 0;
    UniqueFd reg(register_fd(ctx_.get(), buffer.get(), &id, &size, 0, &flags));
    ASSERT_TRUE(reg.valid());
    EXPECT_EQ(size, len);
    // Flags of 0 went in, so a value other than 0 can only have come from the driver.
    EXPECT_NE(flags, 0u) << "the answer carries the shared memory's flags";
}

// Each answer of Linux 7.2's TEE core (tee_core.c, tee_shm.c, tee_heap.c)
// and OP-TEE's driver (optee/call.c, optee/smc_abi.c) that a row names: the
// kernel function that decides it, the case, and the ioctl's result (0 for
// a descriptor or a call that reached the TEE). Their order shows in the
// rows that break two rules at once.
TEST_F(DriverTest, AnswersOfLinux) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // That is 4 MiB with 4 KiB pages, 32 MiB with 16 KiB pages and 512 MiB with 64 KiB pages. The
    // rows ask for exactly this much, and then for one byte more, which rounds up to a further
    // page.
    const uint64_t max_alloc = page * (page == 65536 ? 8192 : page == 16384 ? 2048 : 1024);  // 2^MAX_PAGE_ORDER pages
    // Pages: read-write, read-only, read-write, inaccessible. The last one is
    // PROT_NONE rather than unmapped, so that no allocation of the test (a
    // sanitizer's included) can be given its address; get_user_pages()
    // refuses both alike (EFAULT).
    auto *mem = static_cast<unsigned char *>(
        mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(mem + page, page, PROT_READ), 0);
    ASSERT_EQ(mprotect(mem + 3 * page, page, PROT_NONE), 0);
    // The context opened in SetUp keeps the capabilities it started with, so both kinds of device
    // can be asked side by side in the table.
    ASSERT_EQ(norv_sim_tee_device_create(NORV_SIM_TEE_DEVICE, NORV_SIM_TEE_CAP_GP), 0);
    const UniqueFd no_reg_mem = open_device();
    ASSERT_TRUE(no_reg_mem.valid());

    constexpr char kCmaHeap[] = "/dev/dma_heap/default_cma_region";
    constexpr char kPagedHeap[] = "/dev/dma_heap/system";
    ASSERT_EQ(norv_sim_heap_create_cma(kCmaHeap, 1 << 20), 0);
    ASSERT_EQ(norv_sim_heap_create_paged(kPagedHeap, 1 << 20), 0);
    const UniqueFd tee_buffer = protected_buffer(page), mappable = heap_buffer(NORV_SIM_HEAP_VPU_PRIVATE, page);
    const UniqueFd cma = heap_buffer(kCmaHeap, page), paged = heap_buffer(kPagedHeap, page);
    const UniqueFd memfd(memfd_create("plain", MFD_CLOEXEC));
    ASSERT_TRUE(tee_buffer.valid() && mappable.valid() && cma.valid() && paged.valid() && memfd.valid());
    // An O_PATH descriptor refers to the same buffer but does not allow operations on the file, so
    // the driver must treat it like a descriptor that is not open.
    const UniqueFd path_only(open(("/proc/self/fd/" + std::to_string(tee_buffer.get())).c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(path_only.valid());

    uint32_t session = 0;
    ASSERT_EQ(open_session(ctx_.get(), &session).rc, 0);
    int32_t shm = 0;
    const UniqueFd shm_fd(register_fd(ctx_.get(), tee_buffer.get(), &shm));
    ASSERT_TRUE(shm_fd.valid());
    const uint64_t shm_id = static_cast<uint64_t>(shm);

    gid_t not_mine = 54321;
    // The first getgroups call gives the number of groups and the second fills them in. The
    // effective group is added by hand, since the list need not contain it. The search then moves
    // up from 54321 to the first number that is not in the list.
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
    groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    groups.push_back(getegid());
    while (std::find(groups.begin(), groups.end(), not_mine) != groups.end()) ++not_mine;

    // These helpers turn a new descriptor into 0, so that a row can name one expected result, and
    // close it at once so that nothing stays live between rows.
    auto alloc = [&](uint64_t size, uint32_t flags) {
        norv::TeeShmAllocData d = {size, flags, 0};
        const int rc = ioctl_rc(ctx_.get(), norv::kTeeIocShmAlloc, &d);
        if (rc >= 0) close(rc);
        return rc < 0 ? rc : 0;
    };
    // The context is a parameter because some rows ask the device that has no REG_MEM.
    auto reg = [&](int ctx, const void *addr, uint64_t len, uint32_t flags = 0) {
        norv::TeeShmRegisterData d = {reinterpret_cast<uintptr_t>(addr), len, flags, 0};
        const int rc = ioctl_rc(ctx, norv::kTeeIocShmRegister, &d);
        if (rc >= 0) close(rc);
        return rc < 0 ? rc : 0;
    };
    // The descriptor is taken as 64 bits so that a row can set bits above the int and have them
    // reach the driver.
    auto reg_fd = [&](int64_t fd, uint32_t flags = 0) {
        norv::TeeShmRegisterFdData d{};
        d.fd = fd;
        d.flags = flags;
        const int rc = ioctl_rc(ctx_.get(), norv::kTeeIocShmRegisterFd, &d);
        if (rc >= 0) close(rc);
        return rc < 0 ? rc : 0;
    };
    // There is room for eight parameters, more than the driver accepts, so that the rows with too
    // many still pass a complete record. The length always agrees with the count here, which
    // leaves the count itself to be judged.
    auto open_with = [&](uint32_t login, gid_t gid, uint32_t num_params, TeeParam p0) {
        struct {
            norv::TeeOpenSessionArg arg;
            TeeParam params[8];
        } r{};
        std::memcpy(r.arg.uuid, kTaUuid, sizeof kTaUuid);
        // For a group login the kernel reads the group from the first bytes of the client UUID.
        // The other logins used below pass 0.
        std::memcpy(r.arg.clnt_uuid, &gid, sizeof gid);
        r.arg.clnt_login = login;
        r.arg.num_params = num_params;
        r.params[0] = p0;
        norv::TeeBufData buf = {reinterpret_cast<uintptr_t>(&r), sizeof r.arg + num_params * sizeof(TeeParam)};
        const int rc = ioctl_rc(ctx_.get(), norv::kTeeIocOpenSession, &buf);
        // A session that did open is closed right away. Otherwise it would still be live when the
        // context closes, which is a fault.
        if (rc == 0 && r.arg.ret == 0) close_session(ctx_.get(), r.arg.session);
        return rc;
    };
    // All rows share the one session opened above, and the command needs no parameters, so the
    // result depends only on the count and on p0.
    auto invoke_with = [&](uint32_t num_params, TeeParam p0) {
        struct {
            norv::TeeInvokeArg arg;
            TeeParam params[8];
        } r{};
        r.arg.func = kCmdInitHw;
        r.arg.session = session;
        r.arg.num_params = num_params;
        r.params[0] = p0;
        norv::TeeBufData buf = {reinterpret_cast<uintptr_t>(&r), sizeof r.arg + num_params * sizeof(TeeParam)};
        return ioctl_rc(ctx_.get(), norv::kTeeIocInvoke, &buf);
    };
    constexpr uint64_t kMeta = norv::kTeeParamAttrMeta;
    constexpr uint32_t kReeKernel = norv::kTeeLoginReeKernelMin;
    const TeeParam none{}, bad_attr{0x200, 0, 0, 0}, value{norv::kTeeParamAttrValueInput, 1, 2, 3};
    // Added to a descriptor or an id, this changes only the upper half. 7 + 2^32, for example, is
    // 7 again once it is cut to an int, so the call must succeed.
    const uint64_t high = uint64_t{1} << 32;

    // The calls are std::function because they capture the local helpers and buffers. They run in
    // the loop below, not while the table is built, so the faults of each can be counted on their
    // own.
    struct Row {
        const char *decided_by;
        std::function<int()> call;
        int rc;
        int faults;
    };
    // For SHM_REGISTER the position decides the error. mem + page - 8 with 16 bytes reaches 8
    // bytes into the read-only page and gives ENOMEM, while starting in that page gives EFAULT.
    // Rows with two wrongs show the order: a bad attribute with a kernel login is EINVAL, not
    // EPERM, and seven parameters with a bad id count a fault, which seven empty ones do not. An
    // open adds two meta parameters, so it takes four where an invoke takes six.
    const Row rows[] = {
        // SHM_ALLOC
        {"tee_ioctl_shm_alloc: flags other than 0", [&] { return alloc(page, 1); }, -EINVAL, 0},
        {"tee_dyn_shm_alloc_helper: size 0, no pages", [&] { return alloc(0, 0); }, -EINVAL, 0},
        {"tee_dyn_shm_alloc_helper: a size that wraps when rounded up", [&] { return alloc(~0ull, 0); }, -EINVAL, 0},
        {"alloc_pages_exact: 2^MAX_PAGE_ORDER pages", [&] { return alloc(max_alloc, 0); }, 0, 0},
        {"alloc_pages_exact: a page more", [&] { return alloc(max_alloc + 1, 0); }, -ENOMEM, 0},
        // SHM_REGISTER
        {"tee_ioctl_shm_register: flags other than 0", [&] { return reg(ctx_.get(), mem, page, 1); }, -EINVAL, 0},
        {"tee_shm_register_user_buf: access_ok of a range that wraps",
         [&] { return reg(ctx_.get(), mem, ~uint64_t{0}); }, -EFAULT, 0},
        {"register_shm_helper: length 0, no pages", [&] { return reg(ctx_.get(), mem, 0); }, -ENOMEM, 0},
        {"register_shm_helper: all pages pinned", [&] { return reg(ctx_.get(), mem + 8, page - 16); }, 0, 0},
        {"iov_iter_extract_pages: first page read-only", [&] { return reg(ctx_.get(), mem + page, 16); }, -EFAULT, 0},
        {"register_shm_helper: a later page read-only", [&] { return reg(ctx_.get(), mem + page - 8, 16); },
         -ENOMEM, 0},
        {"iov_iter_extract_pages: first page inaccessible", [&] { return reg(ctx_.get(), mem + 3 * page, 16); },
         -EFAULT, 0},
        {"register_shm_helper: a later page inaccessible", [&] { return reg(ctx_.get(), mem + 3 * page - 8, 16); },
         -ENOMEM, 0},
        {"optee_shm_register: OP-TEE without dynamic shared memory", [&] { return reg(no_reg_mem.get(), mem, 64); },
         -EINVAL, 0},
        {"register_shm_helper: pins before OP-TEE is asked", [&] { return reg(no_reg_mem.get(), mem, 0); }, -ENOMEM,
         0},
        // SHM_REGISTER_FD
        {"tee_ioctl_shm_register_fd: flags other than 0", [&] { return reg_fd(tee_buffer.get(), 1); }, -EINVAL, 0},
        {"tee_heap_update_from_dma_buf: the TEE's protected heap", [&] { return reg_fd(tee_buffer.get()); }, 0, 0},
        {"tee_heap_update_from_dma_buf: the TEE's heap of the firmware", [&] { return reg_fd(mappable.get()); }, 0,
         0},
        {"tee_shm_register_fd: the descriptor is an int", [&] { return reg_fd(tee_buffer.get() + int64_t{high}); },
         0, 0},
        {"tee_heap_update_from_dma_buf: a CMA heap's buffer", [&] { return reg_fd(cma.get()); }, -EINVAL, 0},
        {"tee_heap_update_from_dma_buf: the system heap's buffer", [&] { return reg_fd(paged.get()); }, -EINVAL, 0},
        {"dma_buf_get: a file that is no DMA-BUF", [&] { return reg_fd(memfd.get()); }, -EINVAL, 0},
        {"dma_buf_get: no such descriptor", [&] { return reg_fd(999); }, -EINVAL, 0},
        {"dma_buf_get: an O_PATH descriptor of the TEE's buffer", [&] { return reg_fd(path_only.get()); }, -EINVAL,
         0},
        {"dma_buf_get: a negative int", [&] { return reg_fd(-1); }, -EINVAL, 0},
        // OPEN_SESSION: the parameters, the kernel's logins, the count, the client, the types
        {"tee_ioctl_open_session: a login of the kernel's clients",
         [&] { return open_with(kReeKernel, 0, 4, none); }, -EPERM, 0},
        {"params_from_user: the parameters before the login",
         [&] { return open_with(kReeKernel, 0, 4, bad_attr); }, -EINVAL, 0},
        {"tee_ioctl_open_session: the end of the kernel's range",
         [&] { return open_with(norv::kTeeLoginReeKernelMax, 0, 4, none); }, -EPERM, 0},
        {"optee_get_msg_arg: 5 parameters and 2 meta", [&] { return open_with(0, 0, 5, none); }, -EINVAL, 0},
        {"optee_get_msg_arg: the count before the client",
         [&] { return open_with(norv::kTeeLoginApplication, 0, 5, none); }, -EINVAL, 0},
        {"tee_session_calc_client_uuid: USER", [&] { return open_with(norv::kTeeLoginUser, 0, 4, none); }, 0, 0},
        {"tee_session_calc_client_uuid: GROUP of the caller",
         [&] { return open_with(norv::kTeeLoginGroup, getegid(), 4, none); }, 0, 0},
        {"tee_session_calc_client_uuid: GROUP the caller is not in",
         [&] { return open_with(norv::kTeeLoginGroup, not_mine, 4, none); }, -EPERM, 0},
        {"tee_session_calc_client_uuid: APPLICATION",
         [&] { return open_with(norv::kTeeLoginApplication, 0, 4, none); }, -EINVAL, 0},
        {"tee_session_calc_client_uuid: past the kernel's range",
         [&] { return open_with(0xC0000000u, 0, 4, none); }, -EINVAL, 0},
        {"optee_to_msg_param: META on a value", [&] { return open_with(0, 0, 4, {kMeta | value.attr, 1, 2, 3}); },
         -EINVAL, 0},
        // INVOKE
        {"optee_get_msg_arg: 6 parameters", [&] { return invoke_with(6, none); }, 0, 0},
        {"optee_get_msg_arg: 7 parameters", [&] { return invoke_with(7, none); }, -EINVAL, 0},
        {"optee_to_msg_param: META on a value", [&] { return invoke_with(4, {kMeta | value.attr, 1, 2, 3}); },
         -EINVAL, 0},
        {"optee_to_msg_param: META on a memref",
         [&] { return invoke_with(4, {kMeta | kMemIn, 0, 16, shm_id}); }, -EINVAL, 0},
        {"optee_to_msg_param: a user buffer, which the core takes",
         [&] { return invoke_with(4, {norv::kTeeParamAttrUbufInput, 0, 16, 0}); }, -EINVAL, 0},
        {"params_from_user: a user buffer that wraps",
         [&] { return invoke_with(4, {norv::kTeeParamAttrUbufInput, 16, ~0ull, 0}); }, -EFAULT, 0},
        {"tee_shm_get_from_id: the id is an int", [&] { return invoke_with(4, {kMemIn, 0, 16, shm_id + high}); },
         0, 0},
        {"tee_shm_get_from_id: an id of -1", [&] { return invoke_with(4, {kMemIn, 0, 16, 0xFFFFFFFFu}); },
         -EINVAL, 1},
        {"params_from_user: the parameters before the count",
         [&] { return invoke_with(7, {kMemIn, 0, 16, 0xFFFFFFFFu}); }, -EINVAL, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.decided_by);
        const uint32_t before = faults_since_start();
        EXPECT_EQ(r.call(), r.rc);
        // The difference is taken for each row, so a missing fault in one row cannot be hidden by
        // an extra one in another.
        EXPECT_EQ(faults_since_start() - before, static_cast<uint32_t>(r.faults));
        expected_faults_ += r.faults;
    }
    EXPECT_EQ(close_session(ctx_.get(), session), 0);
    // The pages are unmapped only here because the table's rows point into them.
    munmap(mem, 4 * page);
}

// Kernels older than mainline's TEE heaps, or vendors', register any DMA-BUF
// of one physically contiguous range: NORV_SIM_TEE_REGISTER_FD=contiguous.
TEST_F(DriverTest, ContiguousProfileRegistersAnyContiguousBuffer) {
    constexpr char kCmaHeap[] = "/dev/dma_heap/default_cma_region";
    constexpr char kPagedHeap[] = "/dev/dma_heap/system";
    ASSERT_EQ(norv_sim_heap_create_cma(kCmaHeap, 1 << 20), 0);
    ASSERT_EQ(norv_sim_heap_create_paged(kPagedHeap, 1 << 20), 0);
    const UniqueFd cma = heap_buffer(kCmaHeap, 4096), paged = heap_buffer(kPagedHeap, 4096);
    const UniqueFd tee_buffer = protected_buffer(4096);
    // The context is already open at this point, so the variable has to take effect at each
    // registration and not just when the device is opened.
    ASSERT_EQ(setenv("NORV_SIM_TEE_REGISTER_FD", "contiguous", 1), 0);
    int32_t id = 0;
    const UniqueFd from_cma(register_fd(ctx_.get(), cma.get(), &id));
    const UniqueFd from_tee(register_fd(ctx_.get(), tee_buffer.get(), &id));
    // Even this profile refuses scattered pages. The plain int keeps the error code, which a
    // UniqueFd would not show.
    const int from_paged = register_fd(ctx_.get(), paged.get(), &id);
    // The variable belongs to the whole process, so it is cleared before the results are judged
    // and does not reach later tests.
    ASSERT_EQ(unsetenv("NORV_SIM_TEE_REGISTER_FD"), 0);
    EXPECT_TRUE(from_cma.valid());
    EXPECT_TRUE(from_tee.valid());
    EXPECT_EQ(from_paged, -EINVAL);
    // The buffer that was accepted a moment ago is refused again, so the earlier success came from
    // the profile and not from the buffer.
    EXPECT_EQ(register_fd(ctx_.get(), cma.get(), &id), -EINVAL) << "the default profile is mainline's";
}

TEST_F(DriverTest, InjectedFailuresAnswerAsTheTee) {
    // The same code is injected into two calls, and they report it differently. An invoke has ret
    // and origin to carry it, while a registration has only the ioctl's errno.
    ASSERT_EQ(norv_sim_tee_fail_rules("invoke/2=0xffff000c,3;register=0xffff000c,4"), 0);
    uint32_t session = 0;
    ASSERT_EQ(open_session(ctx_.get(), &session).rc, 0);
    const Answer a = invoke(ctx_.get(), session, kCmdInitHw, nullptr);
    // The ioctl itself succeeds, because an injected failure of a command is an answer from the
    // TEE and not a refusal by the kernel.
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.ret, 0xFFFF000Cu);
    EXPECT_EQ(a.origin, 3u);
    UniqueFd buffer = protected_buffer(4096);
    int32_t id = 0;
    EXPECT_EQ(register_fd(ctx_.get(), buffer.get(), &id), -EINVAL);  // whatever the registration's failure
    EXPECT_EQ(close_session(ctx_.get(), session), 0);
}

// Closing the context closes what it still has, as the kernel does; on a
// board those sessions and registrations leaked until then.
TEST_F(DriverTest, ClosingTheContextWithSessionsAndShmsLeftIsAFault) {
    uint32_t session = 0;
    ASSERT_EQ(open_session(ctx_.get(), &session).rc, 0);
    UniqueFd buffer = protected_buffer(4096);
    int32_t id = 0;
    UniqueFd reg(register_fd(ctx_.get(), buffer.get(), &id));
    ASSERT_TRUE(reg.valid());
    // The session and the registration are both live here, yet the close reports them together as
    // a single fault, so the tally goes up by one.
    ctx_.reset();
    ++expected_faults_;
    EXPECT_NE(std::string(norv_sim_tee_trace()).find("fault finalize ctx="), std::string::npos);
    norv_sim_tee_counts now{};
    norv_sim_tee_get_counts(&now);
    EXPECT_EQ(now.sessions, before_.sessions);
    EXPECT_EQ(now.contexts, before_.contexts);
    // The registration's descriptor is still held in this scope and is closed at the end of the
    // test body, before TearDown does its accounting.
    EXPECT_EQ(now.shms, before_.shms + 1);  // until its own descriptor is closed
}

}  // namespace
