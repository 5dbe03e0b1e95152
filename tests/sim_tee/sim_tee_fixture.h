/* SPDX-License-Identifier: BSD-2-Clause */
// Shared helpers of the simulated TEE's tests: buffers of the simulated
// heaps, a fixture that checks the accounting after each test, and an open
// session on the secure video trusted application.
#ifndef NORV_TESTS_SIM_TEE_FIXTURE_H
#define NORV_TESTS_SIM_TEE_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <norv_sim_platform.h>
#include <norv_sim_tee.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <tee_client_api.h>
#include <tee_client_api_extensions.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dma_heap_uapi.h"
#include "installed_ta.h"
#include "unique_fd.h"

namespace sim_tee_test {

constexpr uint32_t kCmdLoadFw = 0;
constexpr uint32_t kCmdDecrypt = 1;
constexpr uint32_t kCmdInitHw = 2;
constexpr uint32_t kCmdDump = 3;
constexpr size_t kFwBufferSize = 0x400000;
constexpr uint32_t kNoParams = TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE);

// Oracle copy of the trusted application's UUID, independent of the library's.
inline TEEC_UUID ta_uuid() {
    return TEEC_UUID{0xce3961c8, 0x1500, 0x4ab9, {0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a}};
}

using Fd = norv::UniqueFd;

// A buffer allocated from a heap device with DMA_HEAP_IOCTL_ALLOC, or -1.
inline Fd heap_buffer(const char *heap_path, uint64_t len) {
    Fd heap(open(heap_path, O_RDONLY | O_CLOEXEC));
    norv::DmaHeapAllocationData d{};
    d.len = len;
    d.fd_flags = O_RDWR | O_CLOEXEC;
    if (!heap.valid() || ioctl(heap.get(), norv::kDmaHeapIoctlAlloc, &d) != 0) return Fd(-1);
    return Fd(static_cast<int>(d.fd));
}

inline std::vector<uint8_t> read_dmabuf(int fd, size_t offset, size_t len) {
    std::vector<uint8_t> out(len);
    const ssize_t n = norv_sim_dmabuf_read(fd, offset, out.data(), len);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

inline std::vector<uint8_t> pattern(size_t len, uint8_t seed) {
    std::vector<uint8_t> v(len);
    uint32_t x = 2463534242u ^ seed;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

inline std::vector<std::string> trace_lines() {
    std::vector<std::string> lines;
    std::istringstream in(norv_sim_tee_trace());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<std::string> fault_lines() {
    std::vector<std::string> out;
    for (const std::string &l : trace_lines())
        if (l.rfind("fault ", 0) == 0) out.push_back(l);
    return out;
}

// The value of " key=" in a trace line ("" when absent): the ids that the
// driver gave a context, session or registration.
inline std::string trace_field(const std::string &line, const std::string &key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

inline TEEC_Operation zero_op(uint32_t types = kNoParams) {
    TEEC_Operation op;
    std::memset(&op, 0, sizeof op);
    op.started = 1;
    op.paramTypes = types;
    return op;
}

// Every test leaves the simulated TEE as it found it: nothing live, and only
// the accounting faults that the test provokes on purpose.
class TeeAccountingTest : public ::testing::Test {
protected:
    void SetUp() override {
        norv_sim_tee_fail_clear();
        norv_sim_tee_force_value_a(0, 0);
        norv_sim_tee_get_counts(&before_);
        norv_sim_tee_trace_clear();
    }
    void TearDown() override {
        norv_sim_tee_fail_clear();
        norv_sim_tee_force_value_a(0, 0);
        norv_sim_tee_counts now{};
        norv_sim_tee_get_counts(&now);
        EXPECT_EQ(now.contexts, before_.contexts);
        EXPECT_EQ(now.sessions, before_.sessions);
        EXPECT_EQ(now.shms, before_.shms);
        EXPECT_EQ(now.faults, before_.faults + expected_faults_) << norv_sim_tee_trace();
    }
    uint32_t faults_since_start() const {
        norv_sim_tee_counts now{};
        norv_sim_tee_get_counts(&now);
        return now.faults - before_.faults;
    }

    norv_sim_tee_counts before_{};
    uint32_t expected_faults_ = 0;
};

// A context and a session on the trusted application for the whole test.
class TaSessionTest : public TeeAccountingTest {
protected:
    void SetUp() override {
        TeeAccountingTest::SetUp();
        ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
        const TEEC_UUID uuid = ta_uuid();
        uint32_t origin = 0;
        ASSERT_EQ(TEEC_OpenSession(&ctx_, &session_, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin),
                  TEEC_SUCCESS);
        norv_sim_tee_trace_clear();
    }
    void TearDown() override {
        for (TEEC_SharedMemory *shm : registered_) TEEC_ReleaseSharedMemory(shm);
        for (TEEC_SharedMemory *shm : registered_) delete shm;
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&ctx_);
        TeeAccountingTest::TearDown();
    }

    // Registers `fd` for the rest of the test (released in TearDown).
    TEEC_SharedMemory *register_fd(int fd, uint32_t flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT) {
        auto *shm = new TEEC_SharedMemory;
        std::memset(shm, 0, sizeof *shm);
        shm->flags = flags;
        const TEEC_Result r = TEEC_RegisterSharedMemoryFileDescriptor(&ctx_, shm, fd);
        if (r != TEEC_SUCCESS) {
            ADD_FAILURE() << "registration refused: 0x" << std::hex << r;
            delete shm;
            return nullptr;
        }
        registered_.push_back(shm);
        return shm;
    }

    // Shared memory of the normal world (TEEC_AllocateSharedMemory), zeroed,
    // for the rest of the test.
    TEEC_SharedMemory *allocate_shm(size_t size) {
        auto *shm = new TEEC_SharedMemory;
        std::memset(shm, 0, sizeof *shm);
        shm->size = size;
        shm->flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
        if (TEEC_AllocateSharedMemory(&ctx_, shm) != TEEC_SUCCESS) {
            ADD_FAILURE() << "allocation refused";
            delete shm;
            return nullptr;
        }
        std::memset(shm->buffer, 0, size);
        registered_.push_back(shm);
        return shm;
    }

    TEEC_Result invoke(uint32_t cmd, TEEC_Operation *op, uint32_t *origin) {
        *origin = 0;
        return TEEC_InvokeCommand(&session_, cmd, op, origin);
    }

    TEEC_Context ctx_{};
    TEEC_Session session_{};
    std::vector<TEEC_SharedMemory *> registered_;
};

}  // namespace sim_tee_test

#endif
