// SPDX-License-Identifier: BSD-2-Clause
// Firmware load: path rules, file checks, registration and the command.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "descriptor_limit.h"
#include "lib_test_support.h"
#include "norv_sim_platform.h"

namespace {

using norv_test::driver_types;
using norv_test::ca_line;
using norv_test::parse_param;
using norv_test::EmptyTeeTest;
using norv_test::StdoutCapture;
using norv_test::strf;
using norv_test::trace_call_names;
using norv_test::trace_calls;

// Each log line names the function that wrote it, so the expected texts below match only while the
// library's loader logs under this name.
constexpr char kLoadFn[] = "norv_secvid_load_fw";
// The descriptor has to carry this size: the checks below expect 0x200000 and one byte more than
// this to be refused alike.
constexpr uint64_t kFwBufSize = 0x400000;
// Bounds the packed file, header included, not the plaintext. A file of exactly this size loads,
// one byte more is refused.
constexpr size_t kMaxImage = 0x100000;

// The factor 131 is odd, so the bytes run through all 256 values before they repeat, and i >> 9
// shifts the run by one every 512 bytes. With seed 1, v[0] is 1, v[1] is 132 and v[512] is 2, so a
// block that is repeated or swapped with its neighbour shows in a comparison.
std::vector<uint8_t> pattern(size_t len, uint8_t seed) {
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    return v;
}

// Asks the simulator for the packed size first, then packs into a vector of that size. A differing
// count is reported without stopping the test, and the image is cut to what the packer says it
// wrote.
std::vector<uint8_t> pack(const std::vector<uint8_t> &plain, uint16_t major, uint16_t minor) {
    std::vector<uint8_t> image(norv_sim_fw_image_size(plain.size()));
    const size_t n = norv_sim_fw_pack(plain.data(), plain.size(), major, minor, image.data(), image.size());
    EXPECT_EQ(n, image.size());
    image.resize(n);
    return image;
}

// ASSERT_EQ returns from this helper alone: when installing fails, the calling test is marked
// failed but runs on without the file.
void install(const std::string &name, const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(norv_sim_firmware_install(name.c_str(), bytes.data(), bytes.size()), 0) << name;
}

// The path is the one the library settles on, after a dropped suffix and with escapes in place,
// which can differ from the name in the descriptor. The text ends in a newline, so a prefix
// comparison also catches a path that runs on too long.
std::string loading(const std::string &path) { return ca_line(kLoadFn, "Loading secure firmware: " + path + "\n"); }

// Gives each test an empty sandbox, one open session and one buffer of the accepted size. A test
// installs a file, fills a descriptor with desc(), sends it through load() or load_logged(), and
// then judges the log, the trace and the simulated TEE's counts.
class FirmwareTest : public EmptyTeeTest {
protected:
    // The base class goes first because it asserts that nothing is live in the TEE, which would
    // fail once the session is open. The trace is cleared last, so a test that expects an empty
    // trace sees nothing from this preparation.
    void SetUp() override {
        EmptyTeeTest::SetUp();
        ASSERT_EQ(norv_sim_sandbox_reset(), 0);
        session_ = open_session();
        ASSERT_NE(session_, nullptr);
        buffer_ = new_buffer();
        ASSERT_GE(buffer_, 0);
        norv_sim_tee_trace_clear();
    }
    // The fixture owns the descriptor and closes it in TearDown, after the sessions. A failed
    // allocation comes back negative and untracked, so callers have to check it.
    int new_buffer() { return track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PRIVATE, kFwBufSize)); }
    // An fd of -2 selects the fixture's buffer. It cannot be -1, since that is one of the bad
    // descriptors that a test passes on purpose.
    norv_secvid_fw_desc desc(const std::string &name, int fd = -2) const {
        norv_secvid_fw_desc d;
        std::memset(&d, 0, sizeof d);
        // At most sizeof d.name - 1 characters are copied into the zeroed record, so the name
        // stays terminated. A test that needs the last byte filled has to write the name itself.
        std::strncpy(d.name, name.c_str(), sizeof d.name - 1);
        d.num_cores = 2;
        d.fd = fd == -2 ? buffer_ : fd;
        d.size = kFwBufSize;
        return d;
    }
    // Works on the fixture's one session, so a second call in the same test meets the registration
    // that the first one left.
    int load(norv_secvid_fw_desc *d) { return norv_secvid_send_command(session_, NORV_SECVID_CMD_LOAD_FW, d); }
    // Loads and returns the log text.
    std::string load_logged(norv_secvid_fw_desc *d, int expected) {
        // Capturing starts just before the command, so the returned text holds this load's lines
        // and can be compared as a whole.
        StdoutCapture out;
        EXPECT_EQ(load(d), expected) << d->name;
        return out.finish();
    }
    norv_secvid_context *session_ = nullptr;
    int buffer_ = -1;
};

TEST_F(FirmwareTest, PathIsBuiltAndOneEncSuffixDropped) {
    const std::vector<uint8_t> image = pack(pattern(3000, 1), 1, 2);
    const std::string name63(63, 'f');
    // The suffix match is case-sensitive and happens once: "vpu_fw.ENC" stays whole and
    // "fw.enc.enc" becomes "fw.enc". The name ".enc" shrinks to nothing, which leaves the
    // directory itself as the path. In the log a newline turns into the four characters \x0a, and
    // a backslash into \x5c, so that a literal backslash cannot be taken for an escape.
    const struct {
        const char *name;
        std::string installed;  // file placed under /lib/firmware, "" for none
        std::string path;       // path in the log line
        int result;
    } cases[] = {
        {"vpu_fw.bin.enc", "vpu_fw.bin", "/lib/firmware/vpu_fw.bin", 0},
        {"vpu_fw.ENC", "vpu_fw.ENC", "/lib/firmware/vpu_fw.ENC", 0},
        {"fw.enc.enc", "fw.enc", "/lib/firmware/fw.enc", 0},
        {"vendor/vpu.bin", "vendor/vpu.bin", "/lib/firmware/vendor/vpu.bin", 0},
        {"a..b", "a..b", "/lib/firmware/a..b", 0},
        {name63.c_str(), name63, "/lib/firmware/" + name63, 0},
        {"", "", "/lib/firmware/", -1},
        {".enc", "", "/lib/firmware/", -1},
        // A name may come from a uevent: what it holds cannot pass for a
        // line of its own or reach the terminal as an escape sequence.
        {"fw\n[NORV_SECVID_CA] forged: x", "", "/lib/firmware/fw\\x0a[NORV_SECVID_CA] forged: x", -1},
        {"fw\x1b[2K\\.bin", "", "/lib/firmware/fw\\x1b[2K\\x5c.bin", -1},
    };
    for (const auto &c : cases) {
        if (!c.installed.empty()) install(c.installed, image);
        // Each case on a session of its own, so every load is a first one.
        norv_secvid_context *s = open_session();
        ASSERT_NE(s, nullptr);
        norv_secvid_fw_desc d = desc(c.name);
        // Starts after the session is open, so nothing printed while opening can stand before the
        // loading line.
        StdoutCapture out;
        EXPECT_EQ(norv_secvid_send_command(s, NORV_SECVID_CMD_LOAD_FW, &d), c.result) << c.name;
        const std::string log = out.finish();
        // Compares the start of the log alone, because what follows the loading line depends on
        // whether the case succeeds.
        EXPECT_EQ(log.substr(0, loading(c.path).size()), loading(c.path)) << log;
        // Gives up this case's registration, if it made one, before the next case uses the same
        // buffer.
        close_session(s);
    }
    // 14 characters of "/lib/firmware/" and the 63 of the name: a path buffer sized for the name
    // alone would cut it.
    EXPECT_EQ(std::string("/lib/firmware/" + name63).size(), 77u);
}

// The kernel's firmware loader refuses ".." components; so does the library,
// before any file is looked at. Most names below lead to a real image.
TEST_F(FirmwareTest, DotDotComponentsAreRefusedBeforeAnyFileIsTouched) {
    const std::vector<uint8_t> image = pack(pattern(100, 2), 1, 0);
    install("fw.bin", image);
    install("sub/fw.bin", image);
    const struct {
        const char *name;
        const char *path;
    } cases[] = {
        {"..", "/lib/firmware/.."},
        {"../firmware/fw.bin", "/lib/firmware/../firmware/fw.bin"},
        {"sub/../fw.bin", "/lib/firmware/sub/../fw.bin"},
        {"./../firmware/fw.bin.enc", "/lib/firmware/./../firmware/fw.bin"},
        {"sub/..", "/lib/firmware/sub/.."},
        {"...enc", "/lib/firmware/.."},  // the dropped suffix leaves ".."
        {"sub/...enc", "/lib/firmware/sub/.."},
    };
    for (const auto &c : cases) {
        norv_secvid_fw_desc d = desc(c.name);
        // The refusal has to be the entire log. A loading line before it would mean that the path
        // check came too late.
        EXPECT_EQ(load_logged(&d, -1),
                  ca_line(kLoadFn, std::string("Refusing firmware path outside /lib/firmware: ") + c.path + "\n"))
            << c.name;
    }
    // Checked before the good loads below, which do write to the trace.
    EXPECT_STREQ(norv_sim_tee_trace(), "");

    // The same images under names that stay inside load fine.
    for (const char *name : {"fw.bin", "sub/fw.bin", "./sub//fw.bin"}) {
        // Single dots and doubled slashes do not leave the directory, so a check that refused them
        // along with ".." would fail here.
        norv_secvid_fw_desc d = desc(name);
        EXPECT_EQ(load(&d), 0) << name;
    }
}

TEST_F(FirmwareTest, NameFillingAllSixtyFourBytesIsTakenWhole) {
    const std::string name(64, 'n');
    install(name, pack(pattern(64, 3), 1, 1));
    norv_secvid_fw_desc d = desc("");
    // desc() would stop at 63 characters. Copying all 64 leaves no terminator in the field, so the
    // library has to bound its read by the field's size.
    std::memcpy(d.name, name.data(), sizeof d.name);
    // A reader that looked for a terminator would run on into these bytes and log a path ending in
    // "AAAA", which is not the installed file either.
    d.num_cores = 0x41414141;  // "AAAA" right behind the name
    const std::string log = load_logged(&d, 0);
    EXPECT_EQ(log.substr(0, loading("/lib/firmware/" + name).size()), loading("/lib/firmware/" + name)) << log;
}

TEST_F(FirmwareTest, FileAndDescriptorChecksComeBeforeAnyRegistration) {
    // Packing nothing yields the size of the header alone. Subtracting it from the limit gives the
    // plaintext length whose packed image is exactly kMaxImage, and the assertion below confirms
    // that sum.
    const size_t header = norv_sim_fw_image_size(0);
    install("max.bin", pack(pattern(kMaxImage - header, 4), 1, 0));
    ASSERT_EQ(norv_sim_fw_image_size(kMaxImage - header), kMaxImage);
    // Raw bytes are enough here, since the size has to be refused before the contents count.
    install("over.bin", pattern(kMaxImage + 1, 5));
    install("empty.bin", {});
    install("ok.bin", pack(pattern(5000, 6), 1, 0));

    // The first three cases fail on the file and the last two on the descriptor's size, with a
    // file that would load. A missing file adds no line of its own after the loading line.
    const struct {
        const char *name;
        uint64_t size;  // the descriptor's buffer size
        std::string tail;  // lines after "Loading secure firmware"
    } cases[] = {
        {"over.bin", kFwBufSize, ca_line(kLoadFn, "Invalid firmware size 1048577.\n")},
        {"empty.bin", kFwBufSize, ca_line(kLoadFn, "Invalid firmware size 0.\n")},
        {"missing.bin", kFwBufSize, ""},
        {"ok.bin", 0x200000, ca_line(kLoadFn, "Invalid firmware secure buffer size 2097152.\n")},
        {"ok.bin", kFwBufSize + 1, ca_line(kLoadFn, "Invalid firmware secure buffer size 4194305.\n")},
    };
    for (const auto &c : cases) {
        norv_secvid_fw_desc d = desc(c.name);
        d.size = c.size;
        EXPECT_EQ(load_logged(&d, -1), loading(std::string("/lib/firmware/") + c.name) + c.tail) << c.name;
    }
    EXPECT_STREQ(norv_sim_tee_trace(), "") << "a failed check reached the TEE";

    // Goes through the same checks from the accepted side of the limit, so a comparison that is
    // off by one fails either here or on over.bin.
    norv_secvid_fw_desc d = desc("max.bin");
    EXPECT_EQ(load(&d), 0) << "an image of exactly 1 MiB is loaded";
}

// Only a regular file is read. A FIFO without a writer would hold a
// blocking open forever; a device would hand out bytes without end.
TEST_F(FirmwareTest, AnythingButARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(NORV_SIM_FIRMWARE_DIR "/fifo.bin", 0600), 0);
    ASSERT_EQ(mkdir(NORV_SIM_FIRMWARE_DIR "/folder.bin", 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", NORV_SIM_FIRMWARE_DIR "/zero.bin"), 0);
    alarm(30);  // a blocking open ends the test instead of hanging it
    for (const char *name : {"fifo.bin", "folder.bin", "zero.bin"}) {
        norv_secvid_fw_desc d = desc(name);
        EXPECT_EQ(load_logged(&d, -1),
                  loading(std::string("/lib/firmware/") + name) + ca_line(kLoadFn, "Open firmware failed\n"))
            << name;
    }
    // Cancels the timer, or the signal would end the process during some later test.
    alarm(0);
    EXPECT_STREQ(norv_sim_tee_trace(), "");
}

TEST_F(FirmwareTest, RefusedRegistrationLeavesNothingToRelease) {
    install("fw.bin", pack(pattern(100, 7), 1, 0));
    // Makes the next registration fail once; the close at the end then runs against a TEE that
    // answers normally.
    norv_sim_tee_fail("register", -1, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_COMMS, 1);
    norv_secvid_fw_desc d = desc("fw.bin");
    EXPECT_EQ(load_logged(&d, -1),
              loading("/lib/firmware/fw.bin") +
                  ca_line("norv_secvid_ca_register_fd", "Error: TEEC_RegisterMemoryFileDescriptor() failed 0xffff0006\n") +
                  ca_line(kLoadFn, strf("Register firmware buffer(%d) failed\n", buffer_)));
    // The load has to stop at the refused registration and not send the command with a buffer the
    // TEE does not know.
    EXPECT_TRUE(trace_calls("invoke").empty());

    norv_sim_tee_trace_clear();
    // With the trace cleared, the names below are the close alone. A "release" among them would
    // mean that the session had kept a handle it never got.
    close_session(session_);
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"close_session", "finalize"}))
        << "a refused registration was released";
}

// Only a DMA-BUF is registered as the firmware buffer. Anything else is
// refused once the file has passed its checks, before the TEE sees it, and a
// firmware registration that the session already holds stays.
TEST_F(FirmwareTest, BufferThatIsNoDmaBufIsRefused) {
    install("fw.bin", pack(pattern(100, 12), 1, 0));
    // This load succeeds, so the session holds a registration that the refused loads below must
    // leave alone.
    norv_secvid_fw_desc first = desc("fw.bin");
    ASSERT_EQ(load(&first), 0);
    // Passing the real buffer adds an O_PATH descriptor of it to the list: a number that leads to
    // a DMA-BUF but cannot be used as one.
    for (const auto &bad : not_dma_buf_descriptors(first.fd)) {
        const int fd = bad.fd;
        // Cleared in each round, so that the first load or an earlier descriptor cannot account
        // for what the trace shows.
        norv_sim_tee_trace_clear();
        norv_secvid_fw_desc d = desc("fw.bin", fd);
        EXPECT_EQ(load_logged(&d, -1), loading("/lib/firmware/fw.bin") + bad.refusal("firmware")) << fd;
        EXPECT_STREQ(norv_sim_tee_trace(), "") << fd;
    }
    norv_sim_tee_counts counts{};
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.shms, 1u) << "the first load's registration went";
}

// The firmware file takes the last descriptor; the TEE's registration of the
// buffer finds none, and says so.
TEST_F(FirmwareTest, RegistrationOutOfDescriptorsSaysSo) {
    if (!norv_test::kDescriptorLimitHolds) GTEST_SKIP() << "the emulator opens descriptors of its own";
    install("fw.bin", pack(pattern(100, 12), 1, 0));
    norv_secvid_fw_desc d = desc("fw.bin");
    // Takes its two descriptors before the limit is in force; inside the block it would use up
    // what the load is meant to have.
    StdoutCapture log;
    int rc;
    {
        norv_test::DescriptorLimit limit(1);
        rc = load(&d);
    }
    EXPECT_EQ(rc, -1);
    // The code is read back from the session and formatted into the expected line, which checks
    // that the log and the stored answer agree without fixing the number here.
    norv_secvid_result result{};
    ASSERT_EQ(norv_secvid_last_result(session_, &result), 0);
    EXPECT_EQ(log.finish(),
              loading("/lib/firmware/fw.bin") +
                  ca_line("norv_secvid_ca_register_fd",
                          strf("Error: TEEC_RegisterMemoryFileDescriptor() failed 0x%x\n", result.result)) +
                  ca_line("norv_secvid_ca_register_fd", strf("Registration of fd=%d refused: out of file descriptors "
                                                             "(%s)\n",
                                                             buffer_, std::strerror(EMFILE))) +
                  ca_line(kLoadFn, strf("Register firmware buffer(%d) failed\n", buffer_)));
}

TEST_F(FirmwareTest, FailedCommandKeepsTheRegistrationUntilCloseOnly) {
    install("fw.bin", pack(pattern(100, 8), 1, 0));
    // The injected failure hits the command and not the registration before it, so the session is
    // left holding a registration whose load failed.
    norv_sim_tee_fail("invoke", NORV_SECVID_CMD_LOAD_FW, TEEC_ERROR_GENERIC, TEEC_ORIGIN_TRUSTED_APP, 1);
    norv_secvid_fw_desc d = desc("fw.bin");
    EXPECT_EQ(load_logged(&d, -1),
              loading("/lib/firmware/fw.bin") +
                  ca_line("norv_secvid_ca_sendcommand", "InvokeCommand failed, ReturnCode=0xffff0000, ReturnOrigin=0x4\n") +
                  ca_line(kLoadFn, "Load vpu secure firmware failed\n"));
    norv_sim_tee_counts counts{};
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.shms, 1u);
    // Kept before the trace is cleared, since the id is needed to show that closing releases this
    // very registration.
    const auto reg = trace_calls("register");
    ASSERT_EQ(reg.size(), 1u);

    norv_sim_tee_trace_clear();
    close_session(session_);
    // The release has to come before the session closes, and the context is finalized last.
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"release", "close_session", "finalize"}));
    EXPECT_EQ(trace_calls("release")[0].at("shm"), reg[0].at("shm"));
}

// The daemon's request from end to end: an image packed by the simulator's
// packer, a 4 MiB buffer from the heap, the command, the buffer's contents.
TEST_F(FirmwareTest, LoadsTheImageIntoTheSecureBuffer) {
    const std::vector<uint8_t> plain = pattern(200000, 9);
    const std::vector<uint8_t> image = pack(plain, 3, 14);
    install("vpu/secure_fw.bin", image);
    norv_secvid_fw_desc d = desc("vpu/secure_fw.bin.enc");

    const std::string log = load_logged(&d, 0);
    const uint32_t id = static_cast<uint32_t>(norv_dma_get_buffer_id(buffer_));
    EXPECT_EQ(d.major, 3u);
    EXPECT_EQ(d.minor, 14u);
    EXPECT_NE(d.l2pages, 0u);
    EXPECT_EQ(log, loading("/lib/firmware/vpu/secure_fw.bin") +
                       ca_line(kLoadFn, strf("vpu secure firmware info: fd=%d, id=%u, l2pages=0x%lx, major=3, minor=14\n",
                                             buffer_, id, static_cast<unsigned long>(d.l2pages))));
    // The command fills in major, minor and l2pages; the fields that the caller set have to come
    // back unchanged.
    EXPECT_EQ(d.num_cores, 2);
    EXPECT_EQ(d.fd, buffer_);
    EXPECT_EQ(d.size, kFwBufSize);

    // Compared with the plaintext and not with the packed image, so a plain copy of the file into
    // the buffer would fail.
    std::vector<uint8_t> secure(plain.size());
    ASSERT_EQ(norv_sim_dmabuf_read(buffer_, 0, secure.data(), secure.size()), static_cast<ssize_t>(secure.size()));
    EXPECT_TRUE(secure == plain) << "the secure buffer does not hold the decrypted image";

    const auto reg = trace_calls("register");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].num("flags"), 0u);  // OP-TEE's library passes none to the ioctl
    EXPECT_EQ(reg[0].num("fd"), static_cast<uint64_t>(buffer_));
    EXPECT_EQ(reg[0].num("size"), kFwBufSize);
    EXPECT_EQ(reg[0].at("heap"), "vpu_private");
    const auto inv = trace_calls("invoke");
    ASSERT_EQ(inv.size(), 1u);
    EXPECT_EQ(inv[0].num("cmd"), 0u);
    EXPECT_EQ(inv[0].num("types"),
              driver_types(norv::kTeeParamAttrMemrefInput, norv::kTeeParamAttrMemrefOutput,
                           norv::kTeeParamAttrMemrefOutput));
    const auto p0 = parse_param(inv[0].at("p0"));
    const auto p1 = parse_param(inv[0].at("p1"));
    const auto p2 = parse_param(inv[0].at("p2"));
    EXPECT_EQ(p0.kind, "tmp");
    // The whole packed file goes in, header included, so this is larger than the 200000 bytes of
    // plaintext.
    EXPECT_EQ(p0.fields.at("size"), image.size());
    EXPECT_EQ(p1.kind, "reg");
    // The buffer is passed by the id its registration got, from offset 0 over its full size, which
    // ties the command to the registration checked above.
    EXPECT_EQ(p1.fields.at("shm"), reg[0].num("shm"));
    EXPECT_EQ(p1.fields.at("size"), 0x400000u);
    EXPECT_EQ(p1.fields.at("offset"), 0u);
    EXPECT_EQ(p2.kind, "tmp");
    EXPECT_EQ(p2.fields.at("size"), 96u);
    EXPECT_EQ(inv[0].at("p3"), "none");

    norv_sim_tee_trace_clear();
    close_session(session_);
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"release", "close_session", "finalize"}));
    EXPECT_EQ(trace_calls("release")[0].at("shm"), reg[0].at("shm"));
}

// A second load gives up the first registration only once the new file and
// size have passed their checks; the session never holds two.
TEST_F(FirmwareTest, SecondLoadReplacesTheFirstRegistration) {
    install("one.bin", pack(pattern(100, 10), 1, 0));
    install("two.bin", pack(pattern(300, 11), 2, 0));
    // A buffer of its own lets the fd in the trace tell the second registration from the first.
    const int second = new_buffer();
    ASSERT_GE(second, 0);

    norv_secvid_fw_desc d1 = desc("one.bin");
    ASSERT_EQ(load(&d1), 0);
    const std::string first_shm = trace_calls("register").at(0).at("shm");

    norv_secvid_fw_desc missing = desc("missing.bin", second);
    EXPECT_EQ(load(&missing), -1);
    // The trace still reaches back to the first load, so this covers both loads.
    EXPECT_TRUE(trace_calls("release").empty()) << "a failed load gave up the first registration";

    norv_sim_tee_trace_clear();
    norv_secvid_fw_desc d2 = desc("two.bin", second);
    ASSERT_EQ(load(&d2), 0);
    // Releasing before registering keeps the session at one registration even for a moment; the
    // reverse order would hold two.
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"release", "register", "invoke"}));
    EXPECT_EQ(trace_calls("release")[0].at("shm"), first_shm);
    const std::string second_shm = trace_calls("register")[0].at("shm");
    EXPECT_EQ(trace_calls("register")[0].num("fd"), static_cast<uint64_t>(second));
    norv_sim_tee_counts counts{};
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.shms, 1u);

    norv_sim_tee_trace_clear();
    close_session(session_);
    const auto released = trace_calls("release");
    // One release, and of the second id: the first was given up during the second load and must
    // not be released again.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].at("shm"), second_shm);
}

}  // namespace
