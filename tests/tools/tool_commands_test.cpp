// SPDX-License-Identifier: BSD-2-Clause
// The subcommands of norv_secvid_tool on the simulated platform: the heaps,
// /lib/firmware and the simulated trusted application, inside the sandbox
// that this test program runs in (the tool inherits it and the preload).
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "norv_secvid_ca.h"
#include "norv_sim_platform.h"
#include "installed_ta.h"
#include "norv_sim_tee.h"
#include "tool_runner.h"
#include "unique_fd.h"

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

    ToolRun refused = run({"init-hw"}, 1, {"NORV_SIM_TEE_FAIL=invoke/2=0xffff000e,2"});
    EXPECT_NE(refused.err.find("refused to initialise the VPU (status -1): TEEC_ERROR_COMMUNICATION (0xffff000e) "
                               "from the TEE driver"),
              std::string::npos)
        << refused.err;
    // The library's own lines stay on stdout, unchanged and in order.
    EXPECT_NE(refused.out.find("InvokeCommand failed, ReturnCode=0xffff000e, ReturnOrigin=0x2\n[NORV_SECVID_CA] "
                               "norv_secvid_init_vpu_hw "),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("Initialize VPU HW failed\n"), std::string::npos);

    // Codes that older headers lack still have their names.
    for (const char *code : {"0xffff0011 TEEC_ERROR_EXTERNAL_CANCEL", "0xffff3041 TEEC_ERROR_STORAGE_NO_SPACE",
                             "0xf0100003 TEEC_ERROR_STORAGE_NOT_AVAILABLE"}) {
        const std::string number(code, 10), name(code + 11);
        const ToolRun r = run({"init-hw"}, 1, {"NORV_SIM_TEE_FAIL=invoke/2=" + number + ",4"});
        EXPECT_NE(r.err.find(name + " (" + number + ") from the trusted application"), std::string::npos) << r.err;
    }
}

// Why no session could be opened, and what to do about it. The expected
// texts spell the TA's file name out as an oracle copy, independent of the
// library's header.
TEST_F(ToolCommands, SessionFailuresNameCauseAndRemedy)
{
    const struct {
        const char *rule;
        const char *expected;
    } cases[] = {
        {"open_session=0xffff0008,3,always",
         "TEEC_ERROR_ITEM_NOT_FOUND (0xffff0008) from the TEE: the trusted application is not installed; "
         "tee-supplicant loads it from /lib/optee_armtz/ce3961c8-1500-4ab9-a2b0-d7440c83816a.ta (load path /lib by "
         "default): install it there"},
        {"open_session=0xffff000e,2,always", "TEEC_ERROR_COMMUNICATION (0xffff000e) from the TEE driver "
                                             "(communication with the TEE); check that tee-supplicant runs"},
        {"open_session=0x12345678,4,always", "result 0x12345678 from the trusted application"},
        {"initialize=0xffff0008,1,always", "no TEE context (TEEC_ERROR_"},
        // The library's open is refused, the probe's is not: nothing to name but that.
        {"open_session=0xffff000e,2,1", "a second attempt at once succeeded: the TEE's refusal passed"},
    };
    for (const auto &c : cases) {
        const ToolRun r = run({"init-hw"}, 1, {std::string("NORV_SIM_TEE_FAIL=") + c.rule});
        EXPECT_NE(r.err.find("init-hw: cannot open a session with the secure video trusted application: " +
                             std::string(c.expected)),
                  std::string::npos)
            << c.rule << ": " << r.err;
    }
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

    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char *expected;
    } failures[] = {
        {{"load-fw", "vpu/missing.bin.enc"}, {},
         "no such file in /lib/firmware: /lib/firmware/vpu/missing.bin (install the image there"},
        {{"load-fw", "vpu/../../etc/passwd"}, {}, "the name vpu/../../etc/passwd leads outside /lib/firmware"},
        {{"load-fw", "vpu"}, {}, "/lib/firmware/vpu is a folder, not a firmware image"},
        {{"load-fw", "vpu/fw.bin"}, {norv_test::kBringUpTaEnv},
         "loading /lib/firmware/vpu/fw.bin failed: TEEC_ERROR_ACCESS_DENIED (0xffff0001) from the trusted "
         "application: the trusted application refuses to load firmware, as its bring-up build "
         "(CFG_NORV_SECVID_TA_DUMP=y) does, which dumps secure buffers instead; install its product build"},
        {{"load-fw", "vpu/fw.bin"}, {"NORV_SIM_TEE_FAIL=invoke/0=0xffff0005,4"},
         "loading /lib/firmware/vpu/fw.bin failed: TEEC_ERROR_BAD_FORMAT (0xffff0005) from the trusted "
         "application: the trusted application does not take this image"},
        // OP-TEE's libteec reports every refusal of the driver as BAD_PARAMETERS.
        {{"load-fw", "vpu/fw.bin"}, {"NORV_SIM_TEE_FAIL=register=0xffff000c,1"},
         "loading /lib/firmware/vpu/fw.bin failed: the TEE refused to register the buffer: "
         "TEEC_ERROR_BAD_PARAMETERS (0xffff0006): the kernel may lack TEE_IOC_SHM_REGISTER_FD "
         "(mainline from Linux 6.18"},
    };
    for (const auto &f : failures) {
        const ToolRun r = run(f.args, 1, f.env);
        EXPECT_NE(r.err.find(f.expected), std::string::npos) << f.args[1] << ": " << r.err;
    }

    // The name and the file are looked at before the heap: on a board without
    // the heap, a missing file is still named as such.
    ASSERT_EQ(unlink(NORV_SECVID_HEAP_VPU_PRIVATE), 0);
    EXPECT_NE(run({"load-fw", "missing.bin"}, 1).err.find("no such file in /lib/firmware: /lib/firmware/missing.bin"),
              std::string::npos);
    EXPECT_NE(run({"load-fw", "../x.bin"}, 1).err.find("leads outside /lib/firmware"), std::string::npos);
    EXPECT_NE(run({"load-fw", "vpu/fw.bin"}, 1)
                  .err.find("no heap /dev/dma_heap/vpu_private (heaps present: media_protected, vpu_protected)"),
              std::string::npos);
    ASSERT_EQ(norv_sim_sandbox_reset(), 0);

    const std::vector<uint8_t> large(1024 * 1024 + 1, 0);
    ASSERT_EQ(norv_sim_firmware_install("large.bin", large.data(), large.size()), 0);
    EXPECT_NE(run({"load-fw", "large.bin"}, 1).err.find("/lib/firmware/large.bin has 1048577 bytes; a firmware "
                                                        "image has 1 to 1048576"),
              std::string::npos);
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
    // 262144 is whole pages of 4 KiB and of 64 KiB; read as octal it would be 91236.
    {"leading_zero_is_decimal", "vpu_private", "0262144", 0, " size=262144 id="},
    {"missing_heap_lists_the_present_ones", "nosuch", "8M", 1,
     "no heap /dev/dma_heap/nosuch (heaps present: media_protected, vpu_private, vpu_protected); give one of those"},
    {"more_than_the_heap_holds", "vpu_private", "1G", 1,
     "cannot allocate 1073741824 bytes from /dev/dma_heap/vpu_private: Cannot allocate memory; the heap cannot "
     "serve that much"},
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

    const ToolRun r = run({"decrypt", in, "vpu_protected", "512K", "--dump", out}, 0, {norv_test::kBringUpTaEnv});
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

    // Output buffer too small: the trusted application says what it needs.
    const ToolRun small = run({"decrypt", in, "vpu_protected", "4K"}, 1);
    EXPECT_NE(small.err.find("the output buffer of 4096 bytes is too small: TEEC_ERROR_SHORT_BUFFER (0xffff0010) "
                             "from the trusted application, which asks for 8192 bytes; give an <out-size> of at "
                             "least 8192"),
              std::string::npos)
        << small.err;
    // Asking for the size repeats none of the library's lines.
    EXPECT_EQ(small.out.find("InvokeCommand failed"), small.out.rfind("InvokeCommand failed")) << small.out;
    // Any other answer is named as it came.
    EXPECT_NE(run({"decrypt", in, "vpu_protected", "16K"}, 1, {"NORV_SIM_TEE_FAIL=invoke/1=0xffff000d,4"})
                  .err.find("decrypting " + in + " into a buffer from /dev/dma_heap/vpu_protected failed: "
                            "TEEC_ERROR_BUSY (0xffff000d) from the trusted application"),
              std::string::npos);
    // Inputs without a whole IV are named before any heap or session is had.
    const std::vector<uint8_t> eight(8, 1);
    const std::string short_ = file("short.enc", &eight);
    for (const auto &c : {std::make_pair(empty, "0"), std::make_pair(short_, "8")})
        EXPECT_NE(run({"decrypt", c.first, "nosuch", "16K"}, 1)
                      .err.find(c.first + " has " + c.second + " bytes: the trusted application takes a 16-byte IV "
                                "followed by the AES-CTR ciphertext"),
                  std::string::npos);
    EXPECT_NE(run({"decrypt", dir_ + "/absent.enc", "vpu_protected", "16K"}, 1).err.find("cannot open"),
              std::string::npos);
    EXPECT_NE(run({"decrypt", in, "nosuch", "16K"}, 1).err.find("no heap /dev/dma_heap/nosuch (heaps present: "),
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

    const ToolRun r =
        run({"dump", pid, std::to_string(fd), std::to_string(frame.size()), out}, 0, {norv_test::kBringUpTaEnv});
    EXPECT_EQ(r.out, "dumped=" + std::to_string(frame.size()) + " file=" + out + "\n");
    EXPECT_TRUE(read(out) == frame) << "the dumped bytes differ from the frame";

    EXPECT_NE(run({"dump", pid, "987", "4096", out}, 1).err.find("process " + pid + " has no descriptor 987"),
              std::string::npos);
    norv_dma_free_buffer(fd);
}

TEST_F(ToolCommands, DumpCapsTheCountAtTheBuffer)
{
    // Two pages: the heap hands out whole pages, of whatever size this system uses.
    const size_t bufferSize = 2 * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const std::vector<uint8_t> frame = pattern(bufferSize, 5);
    const int fd = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, frame.size());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(norv_sim_dmabuf_write(fd, 0, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    const std::string pid = std::to_string(getpid());
    const std::string out = file("frame.bin");
    const std::string buffer = std::to_string(bufferSize);

    // One byte beyond the buffer, and far beyond this machine's memory: the
    // count is capped before anything is allocated.
    const std::string oneMore = std::to_string(bufferSize + 1);
    const struct {
        std::string size;
        std::string bytes;
    } sizes[] = {{oneMore, oneMore}, {"64G", "68719476736"}, {"0xffffffffffffffff", "18446744073709551615"}};
    for (const auto &c : sizes) {
        const std::string &size = c.size;
        const ToolRun r = runTool({"dump", pid, std::to_string(fd), size, out}, {norv_test::kBringUpTaEnv});
        EXPECT_EQ(r.exitCode, 0) << size << ": " << r.err;
        EXPECT_EQ(r.exitLine, kCleanExit);
        EXPECT_EQ(r.out, "dumped=" + buffer + " file=" + out + "\n") << size;
        EXPECT_NE(r.err.find("dump: size " + c.bytes + " exceeds the buffer (" + buffer + " bytes): dumped " + buffer +
                             " bytes\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(read(out) == frame) << size;
    }
    norv_dma_free_buffer(fd);
}

TEST_F(ToolCommands, DumpFailuresNameCauseAndRemedy)
{
    const std::string pid = std::to_string(getpid());
    const std::string out = file("frame.bin");
    const std::vector<uint8_t> bytes = pattern(4096, 6);
    const std::string plainFile = file("plain.bin", &bytes);
    const norv::UniqueFd notADmaBuf(open(plainFile.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(notADmaBuf.valid());

    // The product build of the trusted application (the platform's default)
    // refuses every dump of a secure buffer.
    const int frame = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096);
    ASSERT_GE(frame, 0);
    const ToolRun refused = run({"dump", pid, std::to_string(frame), "4096", out}, 1);
    EXPECT_NE(refused.err.find("the trusted application refuses to dump secure buffers: TEEC_ERROR_ACCESS_DENIED "
                               "(0xffff0001) from the trusted application; a product build of it never dumps them: "
                               "install its bring-up build (built with CFG_NORV_SECVID_TA_DUMP=y"),
              std::string::npos)
        << refused.err;
    norv_dma_free_buffer(frame);
    // More than the file holds: the refusal is all there is to say.
    const ToolRun notABuffer = run({"dump", pid, std::to_string(notADmaBuf.get()), "8192", out}, 1);
    EXPECT_NE(notABuffer.err.find("the descriptor is not a DMA-BUF: name a buffer allocated from a DMA-BUF heap"),
              std::string::npos)
        << notABuffer.err;
    EXPECT_EQ(notABuffer.err.find("exceeds"), std::string::npos) << notABuffer.err;
}

}  // namespace
