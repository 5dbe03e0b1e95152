// SPDX-License-Identifier: BSD-2-Clause
// The secure world as the simulated TEE driver loads it, called through its
// table with the parameters as the driver resolves them: its sessions run the
// trusted application's build installed when they opened, the product one
// unless a test installs the bring-up one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "norv_sim_tee.h"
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

struct World {
    const norv_sim_tee_world *w;
    void (*install_ta)(norv_sim_tee_ta_build);
};

World load_world() {
    // Stays loaded, as in the driver: the world's state is never destroyed.
    void *lib = dlopen(NORV_SIM_TEE_WORLD_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (lib == nullptr) return {};
    auto get = reinterpret_cast<const norv_sim_tee_world *(*)()>(dlsym(lib, "norv_sim_tee_world_get"));
    auto install = reinterpret_cast<void (*)(norv_sim_tee_ta_build)>(dlsym(lib, "norv_sim_tee_install_ta"));
    EXPECT_NE(get, nullptr);
    EXPECT_NE(install, nullptr);
    if (get == nullptr || install == nullptr) return {};
    return {get(), install};
}

// Decrypts 32 bytes into a protected buffer, then dumps them, in `session`.
Answer decrypt_then_dump(const norv_sim_tee_world *w, uint32_t session, uint32_t *decrypted) {
    norv::UniqueFd frame(memfd_create("norv-dmabuf:vpu_protected:p", MFD_CLOEXEC));
    EXPECT_EQ(ftruncate(frame.get(), 4096), 0);
    uint32_t origin = 0;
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
    return a;
}

// Installing a build changes the sessions opened after it; one already open
// keeps its instance of the build it opened with, as on OP-TEE.
TEST(SecureWorld, SessionsRunTheBuildInstalledWhenTheyOpened) {
    const World world = load_world();
    ASSERT_NE(world.w, nullptr);
    const norv_sim_tee_world *w = world.w;
    const uint32_t ctx = w->context_opened();
    uint32_t product = 0, bringup = 0, origin = 0;
    ASSERT_EQ(w->open_session(ctx, kTaUuid, 0, nullptr, 0, &product, &origin), 0u) << "the product build by default";
    world.install_ta(NORV_SIM_TEE_TA_BRINGUP);
    ASSERT_EQ(w->open_session(ctx, kTaUuid, 0, nullptr, 0, &bringup, &origin), 0u);
    world.install_ta(NORV_SIM_TEE_TA_PRODUCT);

    uint32_t decrypted = 0;
    const Answer dumped = decrypt_then_dump(w, bringup, &decrypted);
    EXPECT_EQ(decrypted, 32u);
    EXPECT_EQ(dumped.result, 0u);
    EXPECT_NE(dumped.dumped, std::vector<uint8_t>(32, 0xEE)) << "the plaintext came out";

    decrypted = 0;
    const Answer refused = decrypt_then_dump(w, product, &decrypted);
    EXPECT_EQ(decrypted, 32u) << "the product TA decrypts";
    EXPECT_EQ(refused.result, kAccessDenied);
    EXPECT_EQ(refused.origin, kOriginTrustedApp);
    EXPECT_EQ(refused.dumped, std::vector<uint8_t>(32, 0xEE));

    w->close_session(product);
    w->close_session(bringup);
    w->context_closed(ctx);
}

}  // namespace
