// SPDX-License-Identifier: BSD-2-Clause
// A process that uses the simulated TEE the way a daemon does, through
// OP-TEE's libteec, for the tests of the controls that come through the
// environment. It runs in the sandbox with the preload, inherited from the
// test that starts it.
//   env_child session | leak | fault | keys
#include <norv_sim_tee.h>
#include <tee_client_api.h>

#include <cstdio>
#include <cstring>

namespace {

// Oracle copy of the trusted application's UUID, independent of the library's.
const TEEC_UUID kUuid = {0xce3961c8, 0x1500, 0x4ab9, {0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a}};

void print_key(const char *what, const uint8_t key[16]) {
    std::printf("%s=", what);
    for (int i = 0; i < 16; ++i) std::printf("%02x", key[i]);
    std::printf("\n");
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
    TEEC_Operation op;
    std::memset(&op, 0, sizeof op);
    std::printf("invoke=0x%x\n", TEEC_InvokeCommand(&session, 2, &op, nullptr));
    std::printf("invoke=0x%x\n", TEEC_InvokeCommand(&session, 2, &op, nullptr));
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&ctx);
    return 0;
}
