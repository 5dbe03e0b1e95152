// SPDX-License-Identifier: BSD-2-Clause
// The host's TEE Internal API layer (sim/tee/internal_api) under a probe
// trusted application (probe_ta.c): a panic as OP-TEE reports it, where
// memory lies, and the cryptography against outside oracles (Debian's
// openssl command, RFC 4231).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <tee_internal_api_extensions.h>

#include "instance.h"

extern "C" {
#include "probe_ta.h"
}

namespace {

using norv_sim_tee::internal_api::Answer;
using norv_sim_tee::internal_api::Instance;
using norv_sim_tee::internal_api::Memory;

// Drives a trusted application's entry points straight through the host's Instance, with no client
// library between. A test packs its arguments into TEE_Param slots with the two builders here,
// invoke() adds the world that each slot's memory is said to lie in, and the Answer carries a
// result and the origin it came from. The probe reads fixed slots per command, so the slot order
// here and in probe_ta.c must change together. Each test starts on the instance that SetUp()
// opened; a panic ends it, and only another open gives a live one.
TEE_Param memref(void *p, size_t n) {
    TEE_Param t{};
    t.memref.buffer = p;
    t.memref.size = n;
    return t;
}
// Sets value.a only; value.b stays 0 from the initialiser until a caller stores an offset there.
TEE_Param value(uint32_t a) {
    TEE_Param t{};
    t.value.a = a;
    return t;
}

// Shared by all three panic commands, though only PROBE_FREE_FOREIGN looks at the buffer.
constexpr uint32_t kMemIn =
    TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE);
// Each slot takes four bits, slot 0 the lowest: input (5) and output (6) pack to 0x65.
constexpr uint32_t kInOut =
    TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE);
// The MAC is an input as well, because the probe compares it itself and hands none back.
constexpr uint32_t kThreeIn = TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_MEMREF_INPUT,
                                              TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_NONE);

// The probe TA's entry points, as the TEE would find them in it.
const norv_sim_tee::internal_api::EntryPoints kProbeTa = {TA_CreateEntryPoint, TA_DestroyEntryPoint,
                                                          TA_OpenSessionEntryPoint, TA_CloseSessionEntryPoint,
                                                          TA_InvokeCommandEntryPoint};

class InternalApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        TEE_Param none[TEE_NUM_PARAMS] = {};
        const Memory memory[TEE_NUM_PARAMS] = {};
        // A fatal failure here keeps gtest from running the test body, so bodies use instance_
        // without checking it.
        ASSERT_EQ(Instance::open(kProbeTa, TEE_LOGIN_PUBLIC, 0, none, memory, &instance_).result, TEE_SUCCESS);
    }
    // Only slot 0's world can be chosen; the others count as normal world and slot 3 stays empty.
    // The slots are copies, so a size that the command changes is lost to the caller, while bytes
    // written through a buffer pointer are seen.
    Answer invoke(uint32_t cmd, uint32_t types = 0, TEE_Param p0 = {}, TEE_Param p1 = {}, TEE_Param p2 = {},
                  Memory m0 = Memory::NonSecure) {
        TEE_Param params[TEE_NUM_PARAMS] = {p0, p1, p2, {}};
        const Memory memory[TEE_NUM_PARAMS] = {m0, Memory::NonSecure, Memory::NonSecure, Memory::NonSecure};
        return instance_->invoke(cmd, types, params, memory);
    }
    std::unique_ptr<Instance> instance_;
};

// OP-TEE reports a panic as TARGET_DEAD from the TEE, and the session stays
// dead; what the instance held goes with it (LeakSanitizer would tell).
TEST_F(InternalApiTest, PanicKillsTheInstanceForGood) {
    // Capture spans the whole loop, so the one search at the end passes if any of the three
    // commands printed the message.
    testing::internal::CaptureStderr();
    for (uint32_t cmd : {PROBE_PANIC, PROBE_PANIC_HOLDING, PROBE_FREE_FOREIGN}) {
        SCOPED_TRACE(cmd);
        // The previous command left its instance dead, so each one needs a new instance. The first
        // pass replaces the one that gtest's own SetUp() call opened.
        SetUp();
        // Shows that the instance worked before, so that its death can be laid to the command
        // under test.
        ASSERT_EQ(invoke(PROBE_ALIVE).result, TEE_SUCCESS);
        // Lies on the test's stack, so the probe's heap never handed it out and TEE_Free must
        // reject it.
        uint8_t foreign[8];
        const Answer died = invoke(cmd, kMemIn, memref(foreign, sizeof foreign));
        EXPECT_EQ(died.result, TEE_ERROR_TARGET_DEAD);
        EXPECT_EQ(died.origin, TEE_ORIGIN_TEE);
        EXPECT_TRUE(instance_->dead());
        // PROBE_ALIVE succeeds on a live instance, so its failure here shows that the dead state
        // lasts beyond the call that panicked.
        const Answer after = invoke(PROBE_ALIVE);
        EXPECT_EQ(after.result, TEE_ERROR_TARGET_DEAD);
        EXPECT_EQ(after.origin, TEE_ORIGIN_TEE);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the trusted application panicked (0xbad)"),
              std::string::npos);
}

// As OP-TEE answers (lib/libutee/tee_api.c, core/mm/vm.c): a parameter lies
// where the TEE found it and is writable as an output only; the TA's own
// heap is secure and private; nothing else is the TA's.
TEST_F(InternalApiTest, AccessRightsTellSecureFromNormalWorldMemory) {
    // ANY_OWNER accepts memory shared with the client. Without it even a plain read of a parameter
    // is denied, as one of the cases below shows.
    constexpr uint32_t kRead = TEE_MEMORY_ACCESS_READ | TEE_MEMORY_ACCESS_ANY_OWNER;
    constexpr uint32_t kWrite = kRead | TEE_MEMORY_ACCESS_WRITE;
    // Slots 1 and 2 carry the question itself (flags and offset, then size); kInput and kOutput
    // differ only in slot 0.
    constexpr uint32_t kInput = TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_VALUE_INPUT,
                                                TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_NONE);
    constexpr uint32_t kOutput = TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_VALUE_INPUT,
                                                 TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_NONE);
    std::vector<uint8_t> buf(64);
    struct Case {
        const char *what;
        // A label passed to the instance, not a property of the buffer: the same vector serves as
        // secure and as normal world memory.
        Memory where;  // of the 64-byte parameter
        uint32_t offset, size, flags;
        TEE_Result expected;
        // Comes last so that rows can leave it out; only the output row overrides it.
        uint32_t types = kInput;
    };
    // The bounds are tried at the edge of the 64 bytes: offset 8 with size 56 ends at 64 and
    // passes, size 57 ends at 65 and is denied. An empty range passes even where its flags
    // contradict the memory's world.
    const Case cases[] = {
        {"an input written", Memory::Secure, 0, 64, kWrite, TEE_ERROR_ACCESS_DENIED},
        {"an output written", Memory::Secure, 0, 64, kWrite | TEE_MEMORY_ACCESS_SECURE, TEE_SUCCESS, kOutput},
        {"secure as secure", Memory::Secure, 0, 64, kRead | TEE_MEMORY_ACCESS_SECURE, TEE_SUCCESS},
        {"secure and non-secure at once", Memory::Secure, 0, 64,
         kRead | TEE_MEMORY_ACCESS_SECURE | TEE_MEMORY_ACCESS_NONSECURE, TEE_ERROR_ACCESS_DENIED},
        {"secure as non-secure", Memory::Secure, 0, 64, kRead | TEE_MEMORY_ACCESS_NONSECURE, TEE_ERROR_ACCESS_DENIED},
        {"normal world as non-secure", Memory::NonSecure, 0, 64, kRead | TEE_MEMORY_ACCESS_NONSECURE, TEE_SUCCESS},
        {"normal world as secure", Memory::NonSecure, 0, 64, kRead | TEE_MEMORY_ACCESS_SECURE,
         TEE_ERROR_ACCESS_DENIED},
        {"either, unconstrained", Memory::NonSecure, 0, 64, kRead, TEE_SUCCESS},
        {"shared memory without ANY_OWNER", Memory::Secure, 0, 64, TEE_MEMORY_ACCESS_READ, TEE_ERROR_ACCESS_DENIED},
        {"inside the parameter", Memory::Secure, 8, 56, kRead | TEE_MEMORY_ACCESS_SECURE, TEE_SUCCESS},
        {"one byte past it", Memory::Secure, 8, 57, kRead, TEE_ERROR_ACCESS_DENIED},
        {"behind it", Memory::Secure, 64, 1, kRead, TEE_ERROR_ACCESS_DENIED},
        {"no bytes", Memory::NonSecure, 64, 0, kRead | TEE_MEMORY_ACCESS_SECURE, TEE_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TEE_Param offset = value(c.flags);
        offset.value.b = c.offset;
        EXPECT_EQ(invoke(PROBE_ACCESS, c.types, memref(buf.data(), buf.size()), offset, value(c.size), c.where).result,
                  c.expected);
    }
    // Slot 0 is empty because the probe allocates its own 64-byte block on every call. The types
    // are 0, yet the probe still reads the flags, offset and size from slots 1 and 2.
    auto own_heap = [&](uint32_t flags, uint32_t offset, uint32_t size) {
        TEE_Param f = value(flags);
        f.value.b = offset;
        return invoke(PROBE_ACCESS_OWN_HEAP, 0, {}, f, value(size)).result;
    };
    EXPECT_EQ(own_heap(kWrite | TEE_MEMORY_ACCESS_SECURE, 0, 64), TEE_SUCCESS);
    // Passes without ANY_OWNER, which the same request on a parameter would need. 16 + 48 ends
    // exactly at the block's 64 bytes; the 49 below goes one past.
    EXPECT_EQ(own_heap(TEE_MEMORY_ACCESS_READ | TEE_MEMORY_ACCESS_WRITE, 16, 48), TEE_SUCCESS) << "private";
    EXPECT_EQ(own_heap(kRead | TEE_MEMORY_ACCESS_NONSECURE, 0, 64), TEE_ERROR_ACCESS_DENIED);
    EXPECT_EQ(own_heap(kRead, 16, 49), TEE_ERROR_ACCESS_DENIED) << "past the allocation";
}

// A file that cannot be opened reads as an empty string, which then fails the caller's comparison.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Two digits per byte, high nibble first with zeros kept (0x0a gives "0a"), so 16 bytes make the
// 32 digits that openssl takes for a key or IV.
std::string hex(const uint8_t *p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Debian's openssl command is the oracle, on the counter blocks where CTR
// implementations part ways (the QEMU step's vectors), in pieces that do
// not end on a block.
TEST_F(InternalApiTest, AesCtrAgreesWithOpensslAcrossCarryAndWrap) {
    struct stat st;
    if (stat("/usr/bin/openssl", &st) != 0) GTEST_SKIP() << "Debian's openssl command is not installed";
    const uint8_t key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // 1003 bytes are 62 AES blocks and 11 bytes, and also 143 pieces of 7 and 2 bytes, so neither
    // the end nor most piece borders fall on a block border.
    std::vector<uint8_t> plain(1003);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31 + 7);
    // Must be a writable array: mkdtemp replaces the X's in place.
    char dir[] = "/tmp/norv-ctr-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/plain", out = std::string(dir) + "/enc";
    // The temporary stream closes at the end of this statement, which flushes the file before
    // openssl reads it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(plain.data()),
                                              static_cast<std::streamsize>(plain.size()));
    // The counter is big-endian. With carry, the second block's increment runs from the low eight
    // bytes into the high eight; with wrap, all 16 bytes return to zero.
    uint8_t zero[16] = {}, carry[16] = {}, wrap[16];
    std::memset(carry + 8, 0xFF, 8);
    std::memset(wrap, 0xFF, 16);
    for (const uint8_t *iv : {zero, carry, wrap}) {
        SCOPED_TRACE(hex(iv, 16));
        const std::string command = "/usr/bin/openssl enc -aes-128-ctr -K " + hex(key, 16) + " -iv " + hex(iv, 16) +
                                    " -in " + in + " -out " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string expected = read_file(out);
        // Builds the layout that the probe cuts apart: 16 + 16 + 1003 = 1035 bytes in, 1003 out.
        std::vector<uint8_t> input(key, key + 16);
        input.insert(input.end(), iv, iv + 16);
        input.insert(input.end(), plain.begin(), plain.end());
        std::vector<uint8_t> cipher(plain.size());
        ASSERT_EQ(invoke(PROBE_AES_CTR, kInOut, memref(input.data(), input.size()), memref(cipher.data(), cipher.size()))
                      .result,
                  TEE_SUCCESS);
        EXPECT_EQ(std::string(cipher.begin(), cipher.end()), expected);
    }
    // The files go first, since rmdir removes only an empty directory.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

// RFC 4231, test case 2; a MAC that differs in one bit or in length fails.
TEST_F(InternalApiTest, HmacSha256MatchesRfc4231) {
    std::string key = "Jefe", message = "what do ya want for nothing?";
    const uint8_t mac[32] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                             0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                             0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
    // Copies the MAC because a parameter's buffer is a non-const pointer; n sets the length that
    // the probe compares.
    auto compare = [&](const uint8_t *m, size_t n) {
        std::vector<uint8_t> copy(m, m + n);
        return invoke(PROBE_HMAC, kThreeIn, memref(&key[0], key.size()), memref(&message[0], message.size()),
                      memref(copy.data(), copy.size()))
            .result;
    };
    EXPECT_EQ(compare(mac, 32), TEE_SUCCESS);
    uint8_t flipped[32];
    std::memcpy(flipped, mac, 32);
    // Changes the very last bit (0x43 becomes 0x42), which a comparison that stops early would
    // miss.
    flipped[31] ^= 1;
    EXPECT_EQ(compare(flipped, 32), TEE_ERROR_MAC_INVALID);
    // All 31 bytes are right, so this fails only if the length counts too.
    EXPECT_EQ(compare(mac, 31), TEE_ERROR_MAC_INVALID);
}

}  // namespace
