// SPDX-License-Identifier: BSD-2-Clause
// The trusted application of ta/ in both its builds, entered as the
// simulated TEE enters it: what it answers about where memory lies, about
// firmware images, and about dumps. The product build loads firmware and
// dumps nothing; the bring-up build dumps and loads no firmware.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "norv_secvid_ta_protocol.h"
#include "norv_sim_platform.h"
#include "norv_sim_tee.h"
#include "sim_state.h"
#include "ta_builds.h"
#include "tee_uapi.h"
#include "trusted_app.h"

namespace {

using norv_sim_tee::Registration;
using norv_sim_tee::TaParams;
using norv_sim_tee::ta::Build;
using norv_sim_tee::ta::Session;

constexpr Build kBuilds[] = {Build::Product, Build::Bringup};
const char *name_of(Build b) { return b == Build::Product ? "product" : "bring-up"; }

constexpr uint32_t kCmdLoadFw = NORV_SECVID_CMD_LOAD_FW;
constexpr uint32_t kCmdDecrypt = NORV_SECVID_CMD_DECRYPT_BITSTREAM;
constexpr uint32_t kCmdDump = NORV_SECVID_CMD_DUMP_DATA;

// A buffer of secure memory as the TEE registered it.
std::shared_ptr<Registration> secure_buffer(size_t size) {
    auto reg = std::make_shared<Registration>();
    reg->fd.reset(memfd_create("norv-dmabuf:test_heap:p", MFD_CLOEXEC));
    if (!reg->fd || ftruncate(reg->fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
    reg->size = size;
    reg->is_protected = true;
    return reg;
}

std::vector<uint8_t> read_back(const Registration &reg, size_t len) {
    std::vector<uint8_t> out(len);
    EXPECT_EQ(norv_sim_dmabuf_read(reg.fd.get(), 0, out.data(), len), static_cast<ssize_t>(len));
    return out;
}

std::vector<uint8_t> pattern(size_t len, uint8_t seed) {
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// Parameters in the TEE's view, one builder per kind.
void normal_world(TaParams &p, int i, uint64_t attr, std::vector<uint8_t> bytes) {
    p[i].attr = attr;
    p[i].size = bytes.size();
    p[i].tmp = std::move(bytes);
}
void secure(TaParams &p, int i, uint64_t attr, const std::shared_ptr<Registration> &reg, uint64_t size) {
    p[i].attr = attr;
    p[i].reg = reg;
    p[i].size = size;
}
void value_out(TaParams &p, int i) { p[i].attr = norv::kTeeParamAttrValueOutput; }

class TaPolicyTest : public ::testing::Test {
protected:
    void TearDown() override { norv_sim_tee::ta::install(Build::Product); }

    // A session of `build`, installed for it.
    static std::unique_ptr<Session> open(Build build) {
        norv_sim_tee::ta::install(build);
        TaParams none;
        uint32_t origin = 0;
        std::unique_ptr<Session> s;
        const TEE_UUID uuid = NORV_SECVID_TA_UUID;
        EXPECT_EQ(Session::open(uuid, TEE_LOGIN_PUBLIC, none, &origin, &s), TEE_SUCCESS);
        return s;
    }

    struct Result {
        uint32_t result;
        uint32_t origin;
    };
    static Result invoke(Session &s, uint32_t cmd, TaParams &p) {
        Result r{};
        r.result = s.invoke(cmd, p, &r.origin);
        return r;
    }

    Result load_fw(Session &s, const std::vector<uint8_t> &image, const std::shared_ptr<Registration> &buffer) {
        TaParams p;
        normal_world(p, 0, norv::kTeeParamAttrMemrefInput, image);
        secure(p, 1, norv::kTeeParamAttrMemrefOutput, buffer, NORV_SECVID_FW_BUFFER_SIZE);
        normal_world(p, 2, norv::kTeeParamAttrMemrefOutput, std::vector<uint8_t>(NORV_SECVID_FW_DESC_SIZE));
        return invoke(s, kCmdLoadFw, p);
    }

    Result dump(Session &s, const std::shared_ptr<Registration> &frame, size_t n, std::vector<uint8_t> *out) {
        TaParams p;
        secure(p, 0, norv::kTeeParamAttrMemrefInput, frame, n);
        normal_world(p, 1, norv::kTeeParamAttrMemrefOutput, std::vector<uint8_t>(n, 0xEE));
        value_out(p, 2);
        const Result r = invoke(s, kCmdDump, p);
        *out = p[1].tmp;
        out->resize(static_cast<size_t>(std::min<uint64_t>(p[1].size, out->size())));
        return r;
    }

    std::vector<uint8_t> firmware_image(const std::vector<uint8_t> &plain) {
        std::vector<uint8_t> img(norv_sim_fw_image_size(plain.size()));
        img.resize(norv_sim_fw_pack(plain.data(), plain.size(), 1, 2, img.data(), img.size()));
        return img;
    }
};

// Decrypted content goes to secure memory only: an output of the normal
// world's shared memory is BAD_PARAMETERS from the TA, and nothing is
// written into it, in every build.
TEST_F(TaPolicyTest, DecryptRefusesAnOutputInTheNormalWorld) {
    for (Build build : kBuilds) {
        SCOPED_TRACE(name_of(build));
        const std::unique_ptr<Session> session = open(build);
        std::vector<uint8_t> input(16 + 100, 0x11);
        TaParams p;
        normal_world(p, 0, norv::kTeeParamAttrMemrefInput, input);
        normal_world(p, 1, norv::kTeeParamAttrMemrefOutput, std::vector<uint8_t>(100, 0));
        value_out(p, 2);
        const Result r = invoke(*session, kCmdDecrypt, p);
        EXPECT_EQ(r.result, TEE_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(r.origin, TEE_ORIGIN_TRUSTED_APP);
        EXPECT_EQ(p[1].tmp, std::vector<uint8_t>(100, 0));

        const auto out = secure_buffer(4096);
        TaParams q;
        normal_world(q, 0, norv::kTeeParamAttrMemrefInput, input);
        secure(q, 1, norv::kTeeParamAttrMemrefOutput, out, 4096);
        value_out(q, 2);
        EXPECT_EQ(invoke(*session, kCmdDecrypt, q).result, TEE_SUCCESS);
        EXPECT_EQ(q[2].a, 100u);
    }
}

// The firmware buffer must be secure memory too: firmware never reaches the
// normal world through the load.
TEST_F(TaPolicyTest, FirmwareGoesToSecureMemoryOnly) {
    for (Build build : kBuilds) {
        SCOPED_TRACE(name_of(build));
        const std::unique_ptr<Session> session = open(build);
        TaParams p;
        normal_world(p, 0, norv::kTeeParamAttrMemrefInput, firmware_image(pattern(5000, 1)));
        normal_world(p, 1, norv::kTeeParamAttrMemrefOutput, std::vector<uint8_t>(NORV_SECVID_FW_BUFFER_SIZE));
        normal_world(p, 2, norv::kTeeParamAttrMemrefOutput, std::vector<uint8_t>(NORV_SECVID_FW_DESC_SIZE));
        EXPECT_EQ(invoke(*session, kCmdLoadFw, p).result, TEE_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(p[1].tmp, std::vector<uint8_t>(NORV_SECVID_FW_BUFFER_SIZE)) << "firmware in the normal world";
    }
}

// The product build loads an authentic image into secure memory and
// describes it.
TEST_F(TaPolicyTest, ProductBuildLoadsAnAuthenticImage) {
    const std::unique_ptr<Session> session = open(Build::Product);
    const auto fw_buffer = secure_buffer(NORV_SECVID_FW_BUFFER_SIZE);
    const std::vector<uint8_t> plain = pattern(9000, 4);
    TaParams p;
    normal_world(p, 0, norv::kTeeParamAttrMemrefInput, firmware_image(plain));
    secure(p, 1, norv::kTeeParamAttrMemrefOutput, fw_buffer, NORV_SECVID_FW_BUFFER_SIZE);
    normal_world(p, 2, norv::kTeeParamAttrMemrefOutput, std::vector<uint8_t>(NORV_SECVID_FW_DESC_SIZE));
    ASSERT_EQ(invoke(*session, kCmdLoadFw, p).result, TEE_SUCCESS);
    EXPECT_EQ(read_back(*fw_buffer, plain.size()), plain);
    EXPECT_EQ(p[1].size, plain.size());
    uint64_t l2pages = 0;
    uint32_t major = 0, minor = 0;
    std::memcpy(&l2pages, &p[2].tmp[NORV_SECVID_FW_DESC_L2PAGES_OFFSET], sizeof l2pages);
    std::memcpy(&major, &p[2].tmp[NORV_SECVID_FW_DESC_MAJOR_OFFSET], sizeof major);
    std::memcpy(&minor, &p[2].tmp[NORV_SECVID_FW_DESC_MINOR_OFFSET], sizeof minor);
    EXPECT_EQ(l2pages, 3u);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 2u);
}

// The TA that a product ships returns no protected memory: every dump of a
// secure buffer is ACCESS_DENIED and copies nothing.
TEST_F(TaPolicyTest, ProductBuildRefusesEveryDump) {
    const std::unique_ptr<Session> session = open(Build::Product);
    const auto frame = secure_buffer(8192);
    const std::vector<uint8_t> bytes = pattern(8192, 3);
    ASSERT_EQ(norv_sim_dmabuf_write(frame->fd.get(), 0, bytes.data(), bytes.size()), 8192);
    for (size_t n : {size_t{0}, size_t{1}, size_t{8192}}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> out;
        const Result r = dump(*session, frame, n, &out);
        EXPECT_EQ(r.result, TEE_ERROR_ACCESS_DENIED);
        EXPECT_EQ(r.origin, TEE_ORIGIN_TRUSTED_APP);
        EXPECT_EQ(out, std::vector<uint8_t>(n, 0xEE));
    }
}

TEST_F(TaPolicyTest, BringUpBuildDumpsSecureFrames) {
    const std::unique_ptr<Session> session = open(Build::Bringup);
    const auto frame = secure_buffer(8192);
    const std::vector<uint8_t> bytes = pattern(8192, 3);
    ASSERT_EQ(norv_sim_dmabuf_write(frame->fd.get(), 0, bytes.data(), bytes.size()), 8192);
    std::vector<uint8_t> out;
    ASSERT_EQ(dump(*session, frame, 5000, &out).result, TEE_SUCCESS);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5000));
}

// The build that dumps holds no firmware that it could dump: an authentic
// image is ACCESS_DENIED, and neither the buffer nor the descriptor is
// written.
TEST_F(TaPolicyTest, BringUpBuildLoadsNoFirmware) {
    const std::unique_ptr<Session> session = open(Build::Bringup);
    const auto fw_buffer = secure_buffer(NORV_SECVID_FW_BUFFER_SIZE);
    TaParams p;
    normal_world(p, 0, norv::kTeeParamAttrMemrefInput, firmware_image(pattern(9000, 4)));
    secure(p, 1, norv::kTeeParamAttrMemrefOutput, fw_buffer, NORV_SECVID_FW_BUFFER_SIZE);
    normal_world(p, 2, norv::kTeeParamAttrMemrefOutput, std::vector<uint8_t>(NORV_SECVID_FW_DESC_SIZE, 0xA5));
    const Result r = invoke(*session, kCmdLoadFw, p);
    EXPECT_EQ(r.result, TEE_ERROR_ACCESS_DENIED);
    EXPECT_EQ(r.origin, TEE_ORIGIN_TRUSTED_APP);
    EXPECT_EQ(read_back(*fw_buffer, 9000), std::vector<uint8_t>(9000, 0));
    EXPECT_EQ(p[1].size, NORV_SECVID_FW_BUFFER_SIZE);
    EXPECT_EQ(p[2].tmp, std::vector<uint8_t>(NORV_SECVID_FW_DESC_SIZE, 0xA5));
}

}  // namespace
