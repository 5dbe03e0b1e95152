// SPDX-License-Identifier: BSD-2-Clause
// Shared memory of the client's own (TEEC_RegisterSharedMemory) and of the
// library's (TEEC_AllocateSharedMemory), as parents of whole and partial
// references, and TEEC_RequestCancellation.
#include "sim_tee_fixture.h"

namespace sim_tee_test {
namespace {

using MemoryCall = TEEC_Result (*)(TEEC_Context *, TEEC_SharedMemory *);

// One table serves both calls, as they share a signature. Each row breaks one argument, and the
// error must be the same for all. The buffer pointer must come back as it went in, which for the
// allocation rows means still null: a refusal hands out no memory.
TEST_F(TaSessionTest, SharedMemoryRefusals) {
    uint8_t bytes[64];
    struct Case {
        const char *what;
        MemoryCall call;
        bool with_ctx;
        bool with_shm;
        void *buffer;
        // TEEC_MEM_INPUT is 1 and TEEC_MEM_OUTPUT is 2, so 3 asks for both. The row with 5 mixes a
        // valid bit with an unknown one, and 4 is the unknown bit alone.
        uint32_t flags;
    };
    const Case cases[] = {
        {"register: null context", TEEC_RegisterSharedMemory, false, true, bytes, 3},
        {"register: null shared memory", TEEC_RegisterSharedMemory, true, false, bytes, 3},
        {"register: null buffer", TEEC_RegisterSharedMemory, true, true, nullptr, 3},
        {"register: no flags", TEEC_RegisterSharedMemory, true, true, bytes, 0},
        {"register: unknown flag", TEEC_RegisterSharedMemory, true, true, bytes, 5},
        {"allocate: null context", TEEC_AllocateSharedMemory, false, true, nullptr, 3},
        {"allocate: null shared memory", TEEC_AllocateSharedMemory, true, false, nullptr, 3},
        {"allocate: no flags", TEEC_AllocateSharedMemory, true, true, nullptr, 0},
        {"allocate: unknown flag", TEEC_AllocateSharedMemory, true, true, nullptr, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TEEC_SharedMemory shm;
        std::memset(&shm, 0, sizeof shm);
        shm.buffer = c.buffer;
        shm.size = sizeof bytes;
        shm.flags = c.flags;
        EXPECT_EQ(c.call(c.with_ctx ? &ctx_ : nullptr, c.with_shm ? &shm : nullptr), TEEC_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(shm.buffer, c.buffer);
    }
}

// The client's memory holds a firmware image, passed whole; the trusted
// application reads it as ordinary shared memory.
TEST_F(TaSessionTest, RegisteredMemoryIsTheParentOfAWholeReference) {
    const std::vector<uint8_t> plain = pattern(5000, 7);
    std::vector<uint8_t> image(norv_sim_fw_image_size(plain.size()));
    // The packer returns the length it wrote. It has to equal the size computed beforehand,
    // because the whole vector is registered and passed as the image. 4 and 1 are the major and
    // minor version.
    ASSERT_EQ(norv_sim_fw_pack(plain.data(), plain.size(), 4, 1, image.data(), image.size()), image.size());
    TEEC_SharedMemory mem{};
    mem.buffer = image.data();
    mem.size = image.size();
    mem.flags = TEEC_MEM_INPUT;
    ASSERT_EQ(TEEC_RegisterSharedMemory(&ctx_, &mem), TEEC_SUCCESS);
    // Registering the client's own memory leaves buffer and size alone, whereas registration by
    // descriptor clears the one and fills in the other.
    EXPECT_EQ(mem.buffer, image.data());
    EXPECT_EQ(mem.size, image.size());
    Fd fw = make_dmabuf(kFwBufferSize, false, "vpu_private");
    TEEC_SharedMemory *secure = register_fd(fw.get());
    ASSERT_NE(secure, nullptr);

    uint8_t desc[96] = {};
    TEEC_Operation op =
        zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE));
    // Size and offset stay 0, because a whole reference takes its extent from the parent, here all
    // of the image.
    op.params[0].memref = {&mem, 0, 0};
    op.params[1].memref = {secure, kFwBufferSize, 0};
    op.params[2].tmpref = {desc, sizeof desc};
    uint32_t origin = 0;
    EXPECT_EQ(invoke(kCmdLoadFw, &op, &origin), TEEC_SUCCESS);
    // The buffer begins with the 5000 plain bytes themselves; the image's packing is gone.
    EXPECT_EQ(read_dmabuf(fw.get(), 0, plain.size()), plain);
    EXPECT_EQ(op.params[0].memref.size, 0u);  // an input: nothing written back

    // Released by hand, since TearDown releases only what register_fd made. It also makes this
    // release the last trace line, ahead of the one for secure.
    TEEC_ReleaseSharedMemory(&mem);
    EXPECT_EQ(mem.buffer, nullptr);
    const std::vector<std::string> lines = trace_lines();
    ASSERT_GE(lines.size(), 3u);
    // The fixture clears the trace once the session is open, so the first line is this
    // registration.
    EXPECT_EQ(lines.front(), "shm_register ctx=" + std::to_string(ctx_.imp.id) + " shm=" +
                                 std::to_string(mem.imp.id) + " flags=0x1 size=" + std::to_string(image.size()) +
                                 " result=0x0");
    EXPECT_EQ(lines.back(), "release shm=" + std::to_string(mem.imp.id));
}

// Memory of the library's, zeroed, takes a dump into the middle of it:
// exactly the answered bytes are written, nothing around them.
TEST_F(TaSessionTest, AllocatedMemoryReceivesAPartialOutput) {
    const std::vector<uint8_t> frame = pattern(300, 8);
    Fd buf = make_dmabuf(4096, true, "vpu_protected");
    ASSERT_EQ(norv_sim_dmabuf_write(buf.get(), 0, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    TEEC_SharedMemory *src = register_fd(buf.get());
    ASSERT_NE(src, nullptr);
    TEEC_SharedMemory out{};
    out.size = 1000;
    out.flags = TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&ctx_, &out), TEEC_SUCCESS);
    ASSERT_NE(out.buffer, nullptr);
    auto *bytes = static_cast<uint8_t *>(out.buffer);
    // Checked before the dump because the later counts rely on it: bytes that the dump leaves
    // alone are recognised by still being zero.
    EXPECT_EQ(std::count(bytes, bytes + out.size, 0), 1000);

    TEEC_Operation op =
        zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
    op.params[0].memref = {src, frame.size(), 0};
    // Offers 400 bytes from offset 100, more than the 300 the dump produces. Bytes 100 to 399
    // receive the frame; 0 to 99 and 400 to 999 must stay zero, including the unused 100 bytes of
    // the window.
    op.params[1].memref = {&out, 400, 100};
    uint32_t origin = 0;
    EXPECT_EQ(invoke(kCmdDump, &op, &origin), TEEC_SUCCESS);
    // The size goes in as the room offered, 400, and comes back as the length written, 300.
    EXPECT_EQ(op.params[1].memref.size, frame.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes + 100, bytes + 100 + frame.size()), frame);
    EXPECT_EQ(std::count(bytes, bytes + 100, 0), 100);
    EXPECT_EQ(std::count(bytes + 100 + frame.size(), bytes + out.size, 0),
              static_cast<long>(out.size - 100 - frame.size()));
    // The pointer in bytes leads into this memory, so it must not be used after the release.
    TEEC_ReleaseSharedMemory(&out);
    EXPECT_EQ(out.buffer, nullptr);

    // Size 0 still gets an address.
    TEEC_SharedMemory empty{};
    empty.flags = TEEC_MEM_INPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&ctx_, &empty), TEEC_SUCCESS);
    EXPECT_NE(empty.buffer, nullptr);
    TEEC_ReleaseSharedMemory(&empty);
}

// Cancellation goes to the session that the operation last went into; an
// operation never invoked, or none, asks nothing.
TEST_F(TaSessionTest, CancellationReachesTheOperationsSession) {
    TEEC_RequestCancellation(nullptr);
    TEEC_Operation op = zero_op();
    TEEC_RequestCancellation(&op);
    // TEEC_RequestCancellation returns nothing, so the trace is where a request would show.
    EXPECT_TRUE(trace_lines().empty());

    uint32_t origin = 0;
    ASSERT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_SUCCESS);
    // Drops whatever the invocation traced, so the comparison below sees the cancellation alone.
    norv_sim_tee_trace_clear();
    // The command has already returned, yet the request still goes to the session recorded in the
    // operation and is answered with success.
    TEEC_RequestCancellation(&op);
    EXPECT_EQ(trace_lines(),
              std::vector<std::string>{"cancel session=" + std::to_string(session_.imp.id) + " cancel_id=0 result=0x0"});
}

}  // namespace
}  // namespace sim_tee_test
