// SPDX-License-Identifier: BSD-2-Clause
// The simulator's packing and encrypting tools, and a round trip with
// content that Debian's openssl command encrypted.
#include <sys/stat.h>

#include "run_program.h"
#include "sim_tee_fixture.h"

namespace sim_tee_test {
namespace {

// Runs the packing and encrypting tools and openssl as separate programs, and checks their output
// against the library's packer or against what the trusted application decrypts. Each test writes
// a generated pattern to a temporary file, runs a tool on it and requires exit code 0 before it
// reads the result. Encrypted output then goes through decrypt_and_dump, which sends two commands
// to the session that TaSessionTest opened. This helper gives openssl its key and IV as two
// lowercase digits a byte.
std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string as_string(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// On the bring-up build, which dumps what it decrypted.
class ToolsTest : public TaSessionTest {
protected:
    norv_test::InstalledTa bringup_{NORV_SIM_TEE_TA_BRINGUP};

    void TearDown() override {
        // Some of these paths were never created, such as "missing"; unlink's failure on them is
        // ignored.
        for (const std::string &p : files_) unlink(p.c_str());
        TaSessionTest::TearDown();
    }
    std::string file(const std::string &name) {
        // The path is recorded before anything is written to it, so it is removed even when the
        // test stops early. Callers get a copy, which stays valid when the vector grows.
        files_.push_back(temp_path(name));
        return files_.back();
    }

    // Decrypts IV||ciphertext into a protected buffer and dumps it back.
    std::vector<uint8_t> decrypt_and_dump(const std::string &input) {
        const size_t len = input.size() - 16;
        Fd buf = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, len);
        TEEC_SharedMemory *shm = register_fd(buf.get());
        TEEC_Operation op = zero_op(
            TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
        op.params[0].tmpref = {const_cast<char *>(input.data()), input.size()};
        op.params[1].memref = {shm, len, 0};
        uint32_t origin = 0;
        EXPECT_EQ(invoke(kCmdDecrypt, &op, &origin), TEEC_SUCCESS);
        EXPECT_EQ(op.params[2].value.a, len);

        std::vector<uint8_t> out(len);
        op = zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
        op.params[0].memref = {shm, len, 0};
        op.params[1].tmpref = {out.data(), out.size()};
        EXPECT_EQ(invoke(kCmdDump, &op, &origin), TEEC_SUCCESS);
        return out;
    }

    std::vector<std::string> files_;
};

TEST_F(ToolsTest, FwpackWritesWhatThePackerMakes) {
    const std::vector<uint8_t> plain = pattern(10000, 5);
    const std::string in = file("fw.bin"), out = file("fw.img");
    write_file(in, as_string(plain));
    ProgramResult r = run_program({NORV_SIM_FWPACK, "--major", "4", "--minor", "0x10", in, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint8_t> expected(norv_sim_fw_image_size(plain.size()));
    ASSERT_EQ(norv_sim_fw_pack(plain.data(), plain.size(), 4, 0x10, expected.data(), expected.size()),
              expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both images.
    EXPECT_TRUE(read_file(out) == as_string(expected)) << "the tool's image differs from norv_sim_fw_pack's";

    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    // Exit code 2 answers a bad command line, 1 an input file that is not there. 65536 is one more
    // than 16 bits can hold, and the "--minor" row has a path where the number belongs.
    const Case cases[] = {
        {{}, 2},
        {{in}, 2},
        {{in, out, out}, 2},
        {{"--major", "65536", in, out}, 2},
        {{"--minor", in, out}, 2},
        {{file("missing"), out}, 1},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {NORV_SIM_FWPACK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run_program(argv).exit_code, c.exit_code) << testing::PrintToString(c.args);
    }
}

// The packer's image, rebuilt with Debian's openssl command from the
// documented format and test keys (ta/README.md): a key that drifted in
// ta/keys.c, which the packer and the TA share, shows here.
TEST_F(ToolsTest, FwpackImageIsTheDocumentedFormatUnderTheDocumentedKeys) {
    struct stat st;
    if (stat("/usr/bin/openssl", &st) != 0) GTEST_SKIP() << "Debian's openssl command is not installed";
    // Oracle copies: the firmware key, the firmware MAC key and the packer's IV.
    const std::string fw_key = "6e6f72762d73696d2d66772d6b657921";
    const std::string mac_key = "6e6f72762d73696d2d66772d6d61632d6b65792d666f722d7465737473212121";
    const std::string iv = "6e6f72762d73696d2d66772d69762121";
    const std::vector<uint8_t> plain = pattern(5000, 2);
    const std::string in = file("fw.plain"), out = file("fw.img"), head = file("fw.head"), text = file("fw.text"),
                      enc = file("fw.enc"), mac = file("fw.mac");
    write_file(in, as_string(plain));
    ASSERT_EQ(run_program({NORV_SIM_FWPACK, "--major", "0x102", "--minor", "7", in, out}).exit_code, 0);

    // magic, major 0x102, minor 7, payload length 5000, reserved, IV
    std::string header("NSFW\x02\x01\x07\x00\x88\x13\x00\x00\x00\x00\x00\x00", 16);
    for (size_t i = 0; i < iv.size(); i += 2) header += static_cast<char>(std::stoi(iv.substr(i, 2), nullptr, 16));
    write_file(head, header);
    write_file(text, header + as_string(plain));
    ProgramResult r = run_program({"/usr/bin/openssl", "dgst", "-sha256", "-binary", "-mac", "HMAC", "-macopt",
                                   "hexkey:" + mac_key, "-out", mac, text});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run_program({"/usr/bin/openssl", "enc", "-aes-128-ctr", "-K", fw_key, "-iv", iv, "-in", in, "-out", enc});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(out) == header + read_file(mac) + read_file(enc));
}

TEST_F(ToolsTest, EncryptToolOutputDecryptsInTheTrustedApplication) {
    const std::vector<uint8_t> plain = pattern(70000, 6);
    const std::string in = file("clear"), out = file("enc");
    write_file(in, as_string(plain));
    const ProgramResult r = run_program({NORV_SIM_ENCRYPT, in, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string enc = read_file(out);
    // The IV adds 16 bytes and the ciphertext is as long as the clear text: 70000 becomes 70016.
    ASSERT_EQ(enc.size(), plain.size() + 16);
    EXPECT_EQ(decrypt_and_dump(enc), plain);
}

// Debian's openssl command is the oracle of the trusted application's
// AES-128-CTR, on the counter blocks where implementations part ways: a carry
// across bytes, a carry out of the low 64 bits and the wrap of the whole
// 128-bit counter (the QEMU step's vectors).
TEST_F(ToolsTest, OpensslEncryptedContentRoundTrips) {
    struct stat st;
    if (stat("/usr/bin/openssl", &st) != 0) GTEST_SKIP() << "Debian's openssl command is not installed";
    const std::vector<uint8_t> plain = pattern(100003, 8);
    uint8_t key[16];
    norv_sim_tee_content_key(key);
    const std::string in = file("sample"), out = file("sample.enc");
    write_file(in, as_string(plain));
    uint8_t carry_across_bytes[16];
    for (int i = 0; i < 16; ++i) carry_across_bytes[i] = static_cast<uint8_t>(0xFF - i);
    uint8_t carry_out_of_64_bits[16] = {};
    std::memset(carry_out_of_64_bits + 8, 0xFF, 8);
    uint8_t wrap_of_128_bits[16];
    std::memset(wrap_of_128_bits, 0xFF, 16);
    for (const uint8_t *iv : {carry_across_bytes, carry_out_of_64_bits, wrap_of_128_bits}) {
        SCOPED_TRACE(hex(iv, 16));
        const ProgramResult r = run_program({"/usr/bin/openssl", "enc", "-aes-128-ctr", "-K", hex(key, 16), "-iv",
                                             hex(iv, 16), "-in", in, "-out", out});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(decrypt_and_dump(std::string(reinterpret_cast<const char *>(iv), 16) + read_file(out)), plain);
    }
}

}  // namespace
}  // namespace sim_tee_test
