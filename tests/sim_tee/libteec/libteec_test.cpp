// SPDX-License-Identifier: BSD-2-Clause
// The simulated TEE through OP-TEE's libteec over the simulated TEE driver,
// in the sandbox with the preload. What the kernel refuses shows here as OP-TEE's library reports
// it; the driver's trace shows what the library did about it.
#include <fcntl.h>
#include <norv_sim_platform.h>
#include <norv_sim_tee.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../sim_tee_fixture.h"
#include "dma_heap_uapi.h"
#include "unique_fd.h"

namespace sim_tee_test {
namespace {

using norv::UniqueFd;

// Trace lines of one call ("shm_register", "register", ...).
std::vector<std::string> lines_of(const std::string &call) {
    std::vector<std::string> out;
    for (const std::string &line : trace_lines())
        if (line.rfind(call + " ", 0) == 0) out.push_back(line);
    return out;
}

class LibteecTest : public TaSessionTest {};

// A temporary input in memory the caller may not write: the kernel will not
// register it (EFAULT), and OP-TEE's library (3.19 and 4.x alike) copies it
// into a shadow buffer of its own, which it registers instead. The command
// gets the caller's bytes either way.
TEST_F(LibteecTest, ReadOnlyTemporaryInputGoesThroughAShadowBuffer) {
    const std::vector<uint8_t> plain = pattern(3000, 5);
    std::vector<uint8_t> image(norv_sim_fw_image_size(plain.size()));
    ASSERT_EQ(norv_sim_fw_pack(plain.data(), plain.size(), 1, 2, image.data(), image.size()), image.size());
    UniqueFd buffer = heap_buffer(NORV_SIM_HEAP_VPU_PRIVATE, kFwBufferSize);
    ASSERT_TRUE(buffer.valid());
    TEEC_SharedMemory *shm = register_fd(buffer.get());
    ASSERT_NE(shm, nullptr);

    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only input" : "writable input");
        void *map = mmap(nullptr, image.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        std::memcpy(map, image.data(), image.size());
        if (read_only) {
            ASSERT_EQ(mprotect(map, image.size(), PROT_READ), 0);
        }
        unsigned char desc[96] = {};
        TEEC_Operation op = zero_op(
            TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE));
        op.params[0].tmpref = {map, image.size()};
        op.params[1].memref = {shm, kFwBufferSize, 0};
        op.params[2].tmpref = {desc, sizeof desc};
        norv_sim_tee_trace_clear();
        uint32_t origin = 0;
        EXPECT_EQ(invoke(kCmdLoadFw, &op, &origin), TEEC_SUCCESS);
        EXPECT_EQ(read_dmabuf(buffer.get(), 0, plain.size()), plain);
        munmap(map, image.size());

        // The input (refused when read-only, then its shadow), the descriptor.
        const std::vector<std::string> registered = lines_of("shm_register");
        ASSERT_EQ(registered.size(), read_only ? 3u : 2u) << norv_sim_tee_trace();
        const std::string size = " size=" + std::to_string(image.size()) + " ";
        for (size_t i = 0; i + 1 < registered.size(); ++i) {
            EXPECT_NE(registered[i].find(size), std::string::npos) << registered[i];
            EXPECT_NE(registered[i].find(read_only && i == 0 ? " result=-14" : " result=0x0"), std::string::npos)
                << registered[i];
        }
    }
}

// REGISTER_FD takes one physically contiguous buffer: a protected heap's or
// a carve-out's, never one of scattered pages (EINVAL from the kernel,
// BAD_PARAMETERS from the library).
TEST_F(LibteecTest, BufferOfScatteredPagesIsNotRegistered) {
    constexpr char kPagedHeap[] = "/dev/dma_heap/system";
    ASSERT_EQ(norv_sim_heap_create_paged(kPagedHeap, 1 << 20), 0);
    UniqueFd paged = heap_buffer(kPagedHeap, 8192);
    UniqueFd contiguous = heap_buffer(NORV_SIM_HEAP_VPU_PRIVATE, 8192);
    ASSERT_TRUE(paged.valid() && contiguous.valid());

    TEEC_SharedMemory shm{};
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    EXPECT_EQ(TEEC_RegisterSharedMemoryFileDescriptor(&ctx_, &shm, paged.get()), TEEC_ERROR_BAD_PARAMETERS);
    const std::vector<std::string> refused = lines_of("register");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find(" heap=system result=-22"),
              std::string::npos)
        << refused[0];
    EXPECT_NE(register_fd(contiguous.get()), nullptr);
}

// Login methods that the kernel keeps for its own clients never reach the
// trusted application.
TEST_F(LibteecTest, KernelLoginMethodIsRefused) {
    const TEEC_UUID uuid = ta_uuid();
    TEEC_Session session{};
    uint32_t origin = 0;
    const TEEC_Result r = TEEC_OpenSession(&ctx_, &session, &uuid, 0x80000000u, nullptr, nullptr, &origin);
    EXPECT_EQ(r, TEEC_ERROR_GENERIC);
    EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
    const std::vector<std::string> opened = lines_of("open_session");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find(" login=2147483648 result=-1 "),
              std::string::npos)
        << opened[0];
}

}  // namespace
}  // namespace sim_tee_test
