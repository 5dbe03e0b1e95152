// The subcommands of norv_secvid_tool on the simulated platform: the heaps,
// /lib/firmware and the simulated trusted application, inside the sandbox
// that this test program runs in (the tool inherits it and the preload).
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norv_secvid_ca.h"
#include "norv_sim_platform.h"
#include "norv_sim_tee.h"
#include "tool_runner.h"

namespace {

std::vector<uint8_t> pattern(size_t length, uint32_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// What the trusted application's decrypt command takes: IV, then AES-128-CTR
// ciphertext under the simulator's content key.
std::vector<uint8_t> encryptForTa(const std::vector<uint8_t> &plain)
{
    uint8_t key[16];
    norv_sim_tee_content_key(key);
    std::vector<uint8_t> out = pattern(16, 99);  // the IV
    out.resize(16 + plain.size());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, out.data());
    EVP_EncryptUpdate(ctx, out.data() + 16, &len, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

class ToolCommands : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(norv_sim_sandbox_reset(), 0);
        char dir[] = "/tmp/norv-tool-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        for (const auto &f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }

    std::string file(const std::string &name, const std::vector<uint8_t> *contents = nullptr)
    {
        const std::string path = dir_ + "/" + name;
        files_.push_back(path);
        if (contents != nullptr) {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char *>(contents->data()), static_cast<std::streamsize>(contents->size()));
        }
        return path;
    }

    static std::vector<uint8_t> read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Runs the tool and checks what every run must show: a clean TEE, and
    // output only on the stream that the exit code calls for.
    ToolRun run(const std::vector<std::string> &args, int expectedExit, const std::vector<std::string> &env = {})
    {
        ToolRun r = runTool(args, env);
        EXPECT_EQ(r.exitCode, expectedExit) << "out: " << r.out << "\nerr: " << r.err;
        EXPECT_EQ(r.exitLine, kCleanExit);
        if (expectedExit == 0)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find("norv_secvid_tool: " + args[0] + ": "), std::string::npos) << r.err;
        return r;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(ToolCommands, InitHw)
{
    EXPECT_EQ(run({"init-hw"}, 0).out, "status=0\n");

    ToolRun refused = run({"init-hw"}, 1, {"NORV_SIM_TEE_FAIL=invoke/2=0xffff0000,3"});
    EXPECT_NE(refused.err.find("refused to initialise the VPU (status -1)"), std::string::npos);
    // The library's own lines stay on stdout, before the tool's verdict.
    EXPECT_NE(refused.out.find("Initialize VPU HW failed"), std::string::npos);

    ToolRun noSession = run({"init-hw"}, 1, {"NORV_SIM_TEE_FAIL=open_session=0xffff0008,3"});
    EXPECT_NE(noSession.err.find("cannot open a session"), std::string::npos);
}

TEST_F(ToolCommands, LoadFw)
{
    const std::vector<uint8_t> plain = pattern(10000, 1);
    std::vector<uint8_t> image(norv_sim_fw_image_size(plain.size()));
    ASSERT_EQ(norv_sim_fw_pack(plain.data(), plain.size(), 3, 7, image.data(), image.size()), image.size());
    ASSERT_EQ(norv_sim_firmware_install("vpu/fw.bin", image.data(), image.size()), 0);

    // The library drops the .enc suffix, as it does for the driver's requests.
    const ToolRun loaded = run({"load-fw", "vpu/fw.bin.enc", "--cores", "2"}, 0);
    EXPECT_NE(loaded.out.find("Loading secure firmware: /lib/firmware/vpu/fw.bin\n"), std::string::npos);
    // 10000 bytes of payload occupy three 4 KiB pages.
    EXPECT_NE(loaded.out.find(" l2pages=0x3 major=3 minor=7\n"), std::string::npos) << loaded.out;
    EXPECT_EQ(loaded.out.rfind("fd="), loaded.out.rfind('\n', loaded.out.size() - 2) + 1) << "result line last";

    const ToolRun missing = run({"load-fw", "vpu/missing.bin"}, 1);
    EXPECT_NE(missing.err.find("loading firmware vpu/missing.bin failed"), std::string::npos);
}

struct AllocCase {
    const char *name;
    const char *heap;
    const char *size;
    int exitCode;
    const char *expected;  // on stdout for 0, on stderr otherwise
};

void PrintTo(const AllocCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolAlloc : public ToolCommands, public testing::WithParamInterface<AllocCase> {};

TEST_P(ToolAlloc, ReportsWhatTheHeapGranted)
{
    const AllocCase &c = GetParam();
    const std::string page = std::to_string(sysconf(_SC_PAGESIZE));
    std::string expected = c.expected;
    const size_t at = expected.find("<page>");
    if (at != std::string::npos)
        expected.replace(at, 6, page);
    const ToolRun r = run({"alloc", c.heap, c.size}, c.exitCode);
    EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(expected), std::string::npos) << r.out << r.err;
}

const AllocCase kAllocCases[] = {
    {"protected_one_byte_rounds_to_a_page", "vpu_protected", "1", 0, " size=<page> id="},
    {"path_and_suffix", "/dev/dma_heap/vpu_private", "1M", 0, " size=1048576 id="},
    {"hexadecimal", "media_protected", "0x100000", 0, " size=1048576 id="},
    {"missing_heap", "nosuch", "4096", 1, "cannot allocate 4096 bytes from /dev/dma_heap/nosuch: No such file"},
    {"zero_refused_by_the_heap", "vpu_private", "0", 1, "cannot allocate 0 bytes from /dev/dma_heap/vpu_private"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ToolAlloc, testing::ValuesIn(kAllocCases),
                         [](const testing::TestParamInfo<AllocCase> &info) { return std::string(info.param.name); });

TEST_F(ToolCommands, DecryptAndDumpBack)
{
    // More than one chunk of the tool's file copy, and not a whole number of pages.
    const std::vector<uint8_t> plain = pattern(300001, 2);
    const std::vector<uint8_t> encrypted = encryptForTa(plain);
    const std::string in = file("stream.enc", &encrypted);
    const std::string out = file("frame.bin");

    const ToolRun r = run({"decrypt", in, "vpu_protected", "512K", "--dump", out}, 0);
    EXPECT_EQ(r.out, "out_len=300001\ndumped=300001 file=" + out + "\n");
    EXPECT_TRUE(read(out) == plain) << "the dumped bytes differ from the plaintext";

    // Without --dump nothing is written.
    const std::string untouched = file("untouched.bin");
    EXPECT_EQ(run({"decrypt", in, "media_protected", "1M"}, 0).out, "out_len=300001\n");
    EXPECT_NE(access(untouched.c_str(), F_OK), 0);
}

TEST_F(ToolCommands, DecryptFailures)
{
    const std::vector<uint8_t> encrypted = encryptForTa(pattern(8192, 3));
    const std::string in = file("stream.enc", &encrypted);
    const std::vector<uint8_t> nothing;
    const std::string empty = file("empty.enc", &nothing);

    // Output buffer too small: the trusted application refuses.
    EXPECT_NE(run({"decrypt", in, "vpu_protected", "4K"}, 1).err.find("decrypting " + in), std::string::npos);
    // Decrypted content never goes to a heap the CPU can read.
    EXPECT_NE(run({"decrypt", in, "vpu_private", "16K"}, 1).err.find("into a buffer from /dev/dma_heap/vpu_private failed"),
              std::string::npos);
    EXPECT_NE(run({"decrypt", empty, "vpu_protected", "16K"}, 1).err.find(empty + " is empty"), std::string::npos);
    EXPECT_NE(run({"decrypt", dir_ + "/absent.enc", "vpu_protected", "16K"}, 1).err.find("cannot open"),
              std::string::npos);
    EXPECT_NE(run({"decrypt", in, "nosuch", "16K"}, 1).err.find("cannot allocate 16384 bytes from /dev/dma_heap/nosuch"),
              std::string::npos);
}

TEST_F(ToolCommands, DumpTakesTheBufferFromTheProcessThatHoldsIt)
{
    const std::vector<uint8_t> frame = pattern(3 * 4096 + 100, 4);
    const int fd = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, frame.size());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(norv_sim_dmabuf_write(fd, 0, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    const std::string pid = std::to_string(getpid());
    const std::string out = file("frame.bin");

    const ToolRun r = run({"dump", pid, std::to_string(fd), std::to_string(frame.size()), out}, 0);
    EXPECT_EQ(r.out, "dumped=" + std::to_string(frame.size()) + " file=" + out + "\n");
    EXPECT_TRUE(read(out) == frame) << "the dumped bytes differ from the frame";

    EXPECT_NE(run({"dump", pid, "987", "4096", out}, 1).err.find("process " + pid + " has no descriptor 987"),
              std::string::npos);
    // Asking for more than the buffer holds is the trusted application's refusal.
    EXPECT_NE(run({"dump", pid, std::to_string(fd), "1M", out}, 1).err.find("refused to dump"), std::string::npos);
    norv_dma_free_buffer(fd);
}

}  // namespace
