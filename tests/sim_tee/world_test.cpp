// SPDX-License-Identifier: BSD-2-Clause
// The two secure worlds that the simulated TEE driver can load
// (NORV_SIM_TEE_WORLD): the default one runs the bring-up TA, which dumps a
// decrypted frame; the product one runs the TA a board ships, which refuses
// the dump and still decrypts. Each is loaded as the driver loads it and
// called through its table, with the parameters as the driver resolves them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "norv_sim_tee_world.h"
#include "tee_uapi.h"
#include "unique_fd.h"

namespace {

// Oracle copy of the trusted application's UUID, as the uAPI carries it.
constexpr uint8_t kTaUuid[16] = {0xce, 0x39, 0x61, 0xc8, 0x15, 0x00, 0x4a, 0xb9,
                                 0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a};
constexpr uint32_t kCmdDecrypt = 1;
constexpr uint32_t kCmdDump = 3;
constexpr uint32_t kAccessDenied = 0xFFFF0001;
constexpr uint32_t kOriginTrustedApp = 4;

norv_sim_tee_world_param mem(uint64_t attr, void *p, size_t n) {
    norv_sim_tee_world_param w{};
    w.attr = attr;
    w.b = n;
    w.mem = p;
    w.dmabuf_fd = -1;
    return w;
}
norv_sim_tee_world_param dmabuf(uint64_t attr, int fd, size_t n) {
    norv_sim_tee_world_param w{};
    w.attr = attr;
    w.b = n;
    w.dmabuf_fd = fd;
    return w;
}
norv_sim_tee_world_param value_out() {
    norv_sim_tee_world_param w{};
    w.attr = norv::kTeeParamAttrValueOutput;
    w.dmabuf_fd = -1;
    return w;
}

struct Answer {
    uint32_t result;
    uint32_t origin;
    std::vector<uint8_t> dumped;
};

// Decrypts 32 bytes into a protected buffer, then dumps them, in one session
// of the world at `path`.
Answer decrypt_then_dump(const char *path, uint32_t *decrypted) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (lib == nullptr) return {};
    auto get = reinterpret_cast<const norv_sim_tee_world *(*)()>(dlsym(lib, "norv_sim_tee_world_get"));
    const norv_sim_tee_world *w = get();
    norv::UniqueFd frame(memfd_create("norv-dmabuf:vpu_protected:p", MFD_CLOEXEC));
    EXPECT_EQ(ftruncate(frame.get(), 4096), 0);

    const uint32_t ctx = w->context_opened();
    uint32_t session = 0, origin = 0;
    EXPECT_EQ(w->open_session(ctx, kTaUuid, 0, nullptr, 0, &session, &origin), 0u);
    std::vector<uint8_t> input(16 + 32, 0x5A);
    norv_sim_tee_world_param d[4] = {mem(norv::kTeeParamAttrMemrefInput, input.data(), input.size()),
                                     dmabuf(norv::kTeeParamAttrMemrefOutput, frame.get(), 4096), value_out(), {}};
    d[3].dmabuf_fd = -1;
    EXPECT_EQ(w->invoke(session, kCmdDecrypt, d, 4, &origin), 0u);
    *decrypted = static_cast<uint32_t>(d[2].a);

    Answer a{};
    std::vector<uint8_t> out(32, 0xEE);
    norv_sim_tee_world_param p[4] = {dmabuf(norv::kTeeParamAttrMemrefInput, frame.get(), 32),
                                     mem(norv::kTeeParamAttrMemrefOutput, out.data(), out.size()), value_out(), {}};
    p[3].dmabuf_fd = -1;
    a.result = w->invoke(session, kCmdDump, p, 4, &a.origin);
    a.dumped = out;
    w->close_session(session);
    w->context_closed(ctx);
    // Stays loaded, as in the driver: the world's state is never destroyed.
    return a;
}

TEST(SecureWorlds, TheDefaultWorldDumpsTheProductWorldRefuses) {
    uint32_t decrypted = 0;
    const Answer bringup = decrypt_then_dump(NORV_SIM_TEE_WORLD_BRINGUP, &decrypted);
    EXPECT_EQ(decrypted, 32u);
    EXPECT_EQ(bringup.result, 0u);
    EXPECT_NE(bringup.dumped, std::vector<uint8_t>(32, 0xEE)) << "the plaintext came out";

    decrypted = 0;
    const Answer product = decrypt_then_dump(NORV_SIM_TEE_WORLD_PRODUCT, &decrypted);
    EXPECT_EQ(decrypted, 32u) << "the product TA decrypts";
    EXPECT_EQ(product.result, kAccessDenied);
    EXPECT_EQ(product.origin, kOriginTrustedApp);
    EXPECT_EQ(product.dumped, std::vector<uint8_t>(32, 0xEE));
}

}  // namespace
