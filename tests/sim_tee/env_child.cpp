// SPDX-License-Identifier: BSD-2-Clause
// A process that uses the simulated TEE the way a daemon does, through
// OP-TEE's libteec, for the tests of the controls that come through the
// environment. It runs in the sandbox with the preload, inherited from the
// test that starts it.
//   env_child session | leak | fault | keys | load_fw
#include <fcntl.h>
#include <norv_sim_tee.h>
#include <sys/ioctl.h>
#include <tee_client_api.h>
#include <tee_client_api_extensions.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dma_heap_uapi.h"

namespace {

// Oracle copy of the trusted application's UUID, independent of the library's.
const TEEC_UUID kUuid = {0xce3961c8, 0x1500, 0x4ab9, {0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a}};

void print_key(const char *what, const uint8_t key[16]) {
    std::printf("%s=", what);
    for (int i = 0; i < 16; ++i) std::printf("%02x", key[i]);
    std::printf("\n");
}

// Loads a packed 100-byte firmware into a 4 MiB buffer of the vpu_private
// heap with a descriptor whose fd field is 42, and prints that field as the
// command left it.
int load_fw(TEEC_Context *ctx, TEEC_Session *session) {
    constexpr size_t kBuffer = 0x400000;
    std::vector<uint8_t> plain(100, 0x5a), image(norv_sim_fw_image_size(plain.size()));
    if (norv_sim_fw_pack(plain.data(), plain.size(), 1, 0, image.data(), image.size()) != image.size()) return 1;
    const int heap = open("/dev/dma_heap/vpu_private", O_RDONLY | O_CLOEXEC);
    norv::DmaHeapAllocationData alloc{};
    alloc.len = kBuffer;
    alloc.fd_flags = O_RDWR | O_CLOEXEC;
    if (heap < 0 || ioctl(heap, norv::kDmaHeapIoctlAlloc, &alloc) != 0) return 1;
    close(heap);
    TEEC_SharedMemory shm;
    std::memset(&shm, 0, sizeof shm);
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    if (TEEC_RegisterSharedMemoryFileDescriptor(ctx, &shm, static_cast<int>(alloc.fd)) != TEEC_SUCCESS) return 1;
    // Oracle copy of the descriptor's layout: 96 bytes, fd at offset 68.
    constexpr size_t kDescFdOffset = 68;
    uint8_t desc[96] = {};
    const int32_t fd = 42;
    std::memcpy(desc + kDescFdOffset, &fd, sizeof fd);
    TEEC_Operation op;
    std::memset(&op, 0, sizeof op);
    op.paramTypes =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE);
    op.params[0].tmpref = {image.data(), image.size()};
    op.params[1].memref = {&shm, kBuffer, 0};
    op.params[2].tmpref = {desc, sizeof desc};
    const TEEC_Result r = TEEC_InvokeCommand(session, 0 /* load firmware */, &op, nullptr);
    int32_t out = 0;
    std::memcpy(&out, desc + kDescFdOffset, sizeof out);
    std::printf("load_fw=0x%x fd=%d\n", r, out);
    TEEC_ReleaseSharedMemory(&shm);
    close(static_cast<int>(alloc.fd));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    TEEC_Context ctx{};
    TEEC_Session session{};
    if (std::strcmp(mode, "keys") == 0) {
        uint8_t key[16];
        norv_sim_tee_firmware_key(key);
        print_key("fw", key);
        norv_sim_tee_content_key(key);
        print_key("content", key);
        return 0;
    }
    if (TEEC_InitializeContext(nullptr, &ctx) != TEEC_SUCCESS ||
        TEEC_OpenSession(&ctx, &session, &kUuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr) != TEEC_SUCCESS)
        return 1;
    if (std::strcmp(mode, "leak") == 0) return 0;
    if (std::strcmp(mode, "fault") == 0) {
        // The second close names a session the driver no longer has.
        TEEC_CloseSession(&session);
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&ctx);
        return 0;
    }
    if (std::strcmp(mode, "load_fw") == 0) {
        const int rc = load_fw(&ctx, &session);
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&ctx);
        return rc;
    }
    TEEC_Operation op;
    std::memset(&op, 0, sizeof op);
    std::printf("invoke=0x%x\n", TEEC_InvokeCommand(&session, 2, &op, nullptr));
    std::printf("invoke=0x%x\n", TEEC_InvokeCommand(&session, 2, &op, nullptr));
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&ctx);
    return 0;
}
