// SPDX-License-Identifier: BSD-2-Clause
// Registration tables of a session, bitstream decrypt and frame dump.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib_test_support.h"
#include "norv_sim_platform.h"

namespace {

using norv_test::ca_line;
using norv_test::driver_types;
using norv_test::parse_param;
using norv_test::EmptyTeeTest;
using norv_test::StdoutCapture;
using norv_test::strf;
using norv_test::trace_call_names;
using norv_test::trace_calls;

// Checks how a session keeps output buffers and frames registered with the TEE, using a bitstream
// table and a frame table of 64 slots each. Tests written for both tables take a TableInfo and go
// through SlotsTest::run, which builds the matching request and hands back the count the caller
// would see. The trace then tells whether a buffer was registered, reused or released, and the
// captured log tells why a command failed. SetUp clears the trace after opening the session, so
// register calls can be counted from zero. The last tests combine this with the release order at
// close and a full decrypt and dump.
constexpr size_t kIv = 16;
// One page: a buffer that holds exactly what it was allocated for.
const size_t kBufSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// The same length and seed give the same bytes on every run, because the standard fixes the output
// of mt19937. Each byte is the low 8 bits of one 32-bit draw.
std::vector<uint8_t> random_bytes(size_t len, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(len);
    for (uint8_t &b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// Two lower-case digits for each byte with the leading zero kept, so 0x0A gives "0a". A 16-byte
// key or IV thus becomes the 32 digits that openssl takes on its command line.
std::string hex(const uint8_t *p, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) s += strf("%02x", p[i]);
    return s;
}

// Mappings in this process of the file named `name` (a memfd shows as /memfd:<name>).
int count_mappings(const std::string &name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) {
        // The space after the name makes the match exact, since the kernel appends " (deleted)" to
        // a memfd's path. Without it, a longer name with the same beginning would be counted too.
        if (line.find("/memfd:" + name + " ") != std::string::npos) ++n;
    }
    return n;
}

// Selects the request that run() builds and the output a failed command leaves behind, which
// differ between the two kinds.
enum class Table { kBitstream, kFrame };

// What differs between the tables, so that one test body can serve both. The strings are parts of
// the expected log and must match the library's text exactly.
struct TableInfo {
    Table table;
    const char *kind;     // word in the lookup's messages
    uint32_t cmd;
    const char *handler;  // function that reports a failed command
    const char *failed;   // its message, with the slot's descriptor
};
// GoogleTest finds this by argument-dependent lookup and prints a failing parameter as "frame
// table" rather than as raw bytes.
void PrintTo(const TableInfo &t, std::ostream *os) { *os << t.kind << " table"; }

const TableInfo kBitstreamTable = {Table::kBitstream, "bitstream", NORV_SECVID_CMD_DECRYPT_BITSTREAM,
                                   "norv_secvid_decrypt_bitstream", "Decrypt bitstream(%d) failed\n"};
const TableInfo kFrameTable = {Table::kFrame, "frame", NORV_SECVID_CMD_DUMP_DATA, "norv_secvid_dump_data",
                               "Dump data(%d) failed\n"};

// On the bring-up build of the trusted application, which dumps, unless a
// test asks for the product one.
class SlotsTest : public EmptyTeeTest {
protected:
    explicit SlotsTest(norv_sim_tee_ta_build build = NORV_SIM_TEE_TA_BRINGUP) : installed_(build) {}
    void SetUp() override {
        EmptyTeeTest::SetUp();
        session_ = open_session();
        ASSERT_NE(session_, nullptr);
        // An encrypted bitstream of 64 bytes; its contents do not matter here.
        const std::vector<uint8_t> input = random_bytes(kIv + 64, 1);
        input_ = track_fd(norv_test::memfd_with(input.data(), input.size()));
        ASSERT_GE(input_, 0);
        norv_sim_tee_trace_clear();
    }
    int protected_buffer(size_t len = kBufSize) {
        return track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, len));
    }
    norv_secvid_bitstream_req bitstream(int out_fd, int in_fd = -2, size_t in_len = kIv + 64) const {
        norv_secvid_bitstream_req r;
        std::memset(&r, 0, sizeof r);
        r.in_fd = in_fd == -2 ? input_ : in_fd;
        r.in_len = in_len;
        r.out_fd = out_fd;
        r.out_size = kBufSize;
        r.out_len = 777;
        return r;
    }
    // One command of the table's kind on the buffer `fd`; `out` receives
    // out_len or the dump count.
    int run(norv_secvid_context *s, const TableInfo &t, int fd, uint64_t *out = nullptr) {
        if (t.table == Table::kBitstream) {
            norv_secvid_bitstream_req r = bitstream(fd);
            const int rc = norv_secvid_send_command(s, t.cmd, &r);
            if (out != nullptr) *out = r.out_len;
            return rc;
        }
        // 64 bytes asked, and a guard behind them that nothing may write.
        uint8_t dst[64 + 16];
        std::memset(dst, 0xEE, sizeof dst);
        uint64_t count = 64;
        norv_secvid_dump_req r{fd, dst, &count};
        const int rc = norv_secvid_send_command(s, t.cmd, &r);
        EXPECT_TRUE(std::all_of(dst + 64, std::end(dst), [](uint8_t b) { return b == 0xEE; }))
            << "the dump wrote past its destination";
        if (out != nullptr) *out = count;
        return rc;
    }
    int run(const TableInfo &t, int fd, uint64_t *out = nullptr) { return run(session_, t, fd, out); }
    // Shm ids of the releases that closing the session makes, in order.
    std::vector<std::string> released_at_close() {
        norv_sim_tee_trace_clear();
        close_session(session_);
        session_ = nullptr;
        std::vector<std::string> shms;
        for (const auto &r : trace_calls("release")) shms.push_back(r.at("shm"));
        return shms;
    }
    norv_test::InstalledTa installed_;
    norv_secvid_context *session_ = nullptr;
    int input_ = -1;
};

// Runs each TEST_P below once for each table, on top of the SlotsTest fixture.
class TableTest : public SlotsTest, public ::testing::WithParamInterface<TableInfo> {};

// The kind becomes the suffix of the test name, as in HoldsSixtyFourDistinctBuffers/bitstream.
// GoogleTest wants such a suffix to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Tables, TableTest, ::testing::Values(kBitstreamTable, kFrameTable),
                         [](const ::testing::TestParamInfo<TableInfo> &i) { return std::string(i.param.kind); });

// The table that is not under test, used to show that filling one leaves the other with room.
const TableInfo &other(const TableInfo &t) { return t.table == Table::kBitstream ? kFrameTable : kBitstreamTable; }

TEST_P(TableTest, HoldsSixtyFourDistinctBuffers) {
    const TableInfo &t = GetParam();
    std::vector<int> buffers;
    // One more than the table holds. The buffers stay open for the whole test, so a full table
    // finds no closed descriptor whose slot it could take back.
    for (int i = 0; i < 65; ++i) {
        buffers.push_back(protected_buffer());
        ASSERT_GE(buffers.back(), 0) << i;
    }
    for (int i = 0; i < 64; ++i) ASSERT_EQ(run(t, buffers[i]), 0) << i;
    const auto registered = trace_calls("register");
    ASSERT_EQ(registered.size(), 64u);

    norv_sim_tee_trace_clear();
    // Starts at a value that is neither 777 nor 64, so the check below also proves that run()
    // reported the field.
    uint64_t out = 5;
    {
        StdoutCapture log;
        EXPECT_EQ(run(t, buffers[64], &out), -1);
        EXPECT_EQ(log.finish(), ca_line("norv_secvid_find_slot",
                                        strf("Can not find available %s shared memory\n", t.kind)));
    }
    EXPECT_EQ(out, t.table == Table::kBitstream ? 777u : 64u) << "a failure before the command changed the output";
    // The full table is noticed before any TEE call: nothing is registered, released or invoked.
    EXPECT_STREQ(norv_sim_tee_trace(), "");

    // The registered ones keep working without registering again, and the
    // other table counts apart.
    EXPECT_EQ(run(t, buffers[0]), 0);
    EXPECT_EQ(run(t, buffers[63]), 0);
    // The buffer just refused fits into the other table, which is still empty, and so takes a
    // single registration there.
    EXPECT_EQ(run(other(t), buffers[64]), 0);
    const auto other_registered = trace_calls("register");
    ASSERT_EQ(other_registered.size(), 1u);

    // Bitstream slots are released before frame slots, each in slot order.
    std::vector<std::string> expected;
    for (const auto &r : registered) expected.push_back(r.at("shm"));
    // With the bitstream table under test, the one frame registration is released last, so it goes
    // to the end. With the frame table under test, the one bitstream registration goes to the
    // front. The iterator is taken after the last push_back, which could have invalidated it.
    const auto other_at = t.table == Table::kBitstream ? expected.end() : expected.begin();
    expected.insert(other_at, other_registered[0].at("shm"));
    EXPECT_EQ(released_at_close(), expected);
}

TEST_P(TableTest, DuplicateDescriptorReusesTheFirstRegistration) {
    const TableInfo &t = GetParam();
    const int a = protected_buffer();
    ASSERT_EQ(run(t, a), 0);
    // A second descriptor number for the same buffer. It has to find the existing slot, so the
    // lookup cannot go by number alone.
    const int a_dup = track_fd(dup(a));
    ASSERT_GE(a_dup, 0);
    EXPECT_EQ(run(t, a_dup), 0);
    EXPECT_EQ(trace_calls("register").size(), 1u);

    // The failure is provoked for its message: the handler prints the descriptor stored in the
    // slot, so the log must name a although the command was given a_dup.
    norv_sim_tee_fail("invoke", t.cmd, TEEC_ERROR_GENERIC, TEEC_ORIGIN_TRUSTED_APP, 1);
    StdoutCapture log;
    EXPECT_EQ(run(t, a_dup), -1);
    EXPECT_EQ(log.finish(),
              ca_line("norv_secvid_ca_sendcommand", "InvokeCommand failed, ReturnCode=0xffff0000, ReturnOrigin=0x4\n") +
                  ca_line(t.handler, strf(t.failed, a)));
    // The failed command neither dropped the registration nor added another.
    EXPECT_EQ(trace_calls("register").size(), 1u);
}

// A descriptor number that the caller closed and now uses for another
// buffer finds no slot: the new buffer is registered, after the old one,
// which nobody holds any more, has been given back.
TEST_P(TableTest, ReusedDescriptorNumberGetsASlotOfItsOwn) {
    const TableInfo &t = GetParam();
    const int number = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kBufSize);
    ASSERT_GE(number, 0);
    ASSERT_EQ(run(t, number), 0);
    const std::string old_shm = trace_calls("register").at(0).at("shm");
    norv_dma_free_buffer(number);

    const int other_buffer = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kBufSize);
    ASSERT_GE(other_buffer, 0);
    if (other_buffer != number) {
        ASSERT_EQ(dup2(other_buffer, number), number);
        close(other_buffer);
    }
    track_fd(number);
    norv_sim_tee_trace_clear();
    EXPECT_EQ(run(t, number), 0);
    ASSERT_EQ(trace_call_names(), (std::vector<std::string>{"release", "register", "invoke"}));
    EXPECT_EQ(trace_calls("release")[0].at("shm"), old_shm);
    EXPECT_EQ(trace_calls("register")[0].num("fd"), static_cast<uint64_t>(number));
    norv_sim_tee_trace_clear();
    EXPECT_EQ(run(t, number), 0) << "the live buffer under the reused number lost its registration";
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"invoke"}));
}

// A player that allocates, uses and closes 1 MiB buffers against a board's
// 64 MiB pool, with one buffer that it keeps open throughout and one that it
// holds only through a dup of the descriptor it registered: each closed
// buffer is given back when the next one is registered, so the pool never
// runs dry, while the two held ones keep their registrations.
TEST_P(TableTest, ClosedBuffersGiveTheirSlotsBack) {
    const TableInfo &t = GetParam();
    constexpr size_t kFrame = 1 << 20;
    ASSERT_EQ(norv_sim_heap_create_pooled(NORV_SIM_HEAP_VPU_PROTECTED, NORV_SIM_HEAP_DEFAULT_CAPACITY, 1,
                                          NORV_SIM_HEAP_BOARD_POOL),
              0);
    const int kept = protected_buffer(kFrame);
    ASSERT_EQ(run(t, kept), 0);
    const int registered = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kFrame);
    ASSERT_GE(registered, 0);
    ASSERT_EQ(run(t, registered), 0);
    const int held_by_dup = track_fd(dup(registered));
    norv_dma_free_buffer(registered);
    std::vector<std::string> held_shms;
    for (const auto &r : trace_calls("register")) held_shms.push_back(r.at("shm"));

    norv_sim_tee_trace_clear();
    StdoutCapture log;
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round) {
        const int buffer = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kFrame);
        ASSERT_GE(buffer, 0) << "round " << round << ": the pool ran dry";
        ASSERT_EQ(run(t, buffer), 0) << round;
        norv_dma_free_buffer(buffer);
    }
    EXPECT_EQ(log.finish(), "");
    EXPECT_EQ(trace_calls("register").size(), static_cast<size_t>(kRounds));
    const auto released = trace_calls("release");
    EXPECT_EQ(released.size(), static_cast<size_t>(kRounds - 1));
    for (const auto &r : released) {
        EXPECT_EQ(std::count(held_shms.begin(), held_shms.end(), r.at("shm")), 0)
            << "a buffer still held lost its registration";
    }
    norv_sim_tee_counts counts{};
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.shms, 2u + 1u);

    norv_sim_tee_trace_clear();
    EXPECT_EQ(run(t, kept), 0);
    EXPECT_EQ(run(t, held_by_dup), 0);
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"invoke", "invoke"}));
}

// A refused registration takes no slot: 64 buffers still fit after it.
TEST_P(TableTest, RefusedRegistrationLeavesItsSlotFree) {
    const TableInfo &t = GetParam();
    const int refused = protected_buffer();
    // Refuses the next registration, whichever buffer it is for, and lets later ones through.
    norv_sim_tee_fail("register", -1, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_COMMS, 1);
    uint64_t out = 0;
    {
        StdoutCapture log;
        EXPECT_EQ(run(t, refused, &out), -1);
        // The function that talks to the TEE client reports the result code first, then the lookup
        // names the table and the descriptor.
        EXPECT_EQ(log.finish(),
                  ca_line("norv_secvid_ca_register_fd", "Error: TEEC_RegisterMemoryFileDescriptor() failed 0xffff0006\n") +
                      ca_line("norv_secvid_find_slot", strf("Register %s buffer(%d) failed\n", t.kind, refused)));
    }
    EXPECT_EQ(out, t.table == Table::kBitstream ? 777u : 64u);
    EXPECT_TRUE(trace_calls("invoke").empty());

    // Had the refused buffer kept a slot, the last of these 64 would fail. The one after them must
    // fail, which shows that the table holds 64 and not more.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(run(t, protected_buffer()), 0) << i;
    StdoutCapture log;
    EXPECT_EQ(run(t, protected_buffer()), -1);
    EXPECT_EQ(log.finish(),
              ca_line("norv_secvid_find_slot", strf("Can not find available %s shared memory\n", t.kind)));
}

// Only a DMA-BUF is looked up or registered: any other file, an O_PATH
// descriptor of a registered buffer included, is refused with a line of its
// own before the table is read, and a number that names no open file with
// the buffer id's line.
TEST_P(TableTest, DescriptorThatIsNoDmaBufIsRefused) {
    const TableInfo &t = GetParam();
    const int registered = protected_buffer();
    ASSERT_EQ(run(t, registered), 0);
    for (const auto &bad : not_dma_buf_descriptors(registered)) {
        const int fd = bad.fd;
        norv_sim_tee_trace_clear();
        uint64_t out = 0;
        StdoutCapture log;
        EXPECT_EQ(run(t, fd, &out), -1) << fd;
        EXPECT_EQ(log.finish(), bad.refusal(t.kind)) << fd;
        EXPECT_EQ(out, t.table == Table::kBitstream ? 777u : 64u) << fd;
        EXPECT_STREQ(norv_sim_tee_trace(), "") << fd;
    }
}

// The trusted application's count answers for the caller's buffer: a count
// beyond what was asked (out_size, or the dump's *size) fails the command
// with one line, and the caller learns of no byte past its buffer.
TEST_P(TableTest, CountBeyondTheRequestIsRefused) {
    const TableInfo &t = GetParam();
    const int buffer = protected_buffer();
    const bool decrypt = t.table == Table::kBitstream;
    // The limit differs between the kinds: run() offers one page to a decrypt but asks for 64
    // bytes in a dump.
    const uint64_t asked = decrypt ? kBufSize : 64;  // out_size, or the dump's count
    // The edges of the limit. For a dump of 64 bytes, counts of 0 and 64 pass, 65 fails, and
    // 0xFFFFFFFF fails too, which a signed comparison would let through as -1.
    const struct {
        uint32_t a;
        int result;
    } cases[] = {{0, 0}, {static_cast<uint32_t>(asked), 0}, {static_cast<uint32_t>(asked + 1), -1}, {0xFFFFFFFFu, -1}};
    for (const auto &c : cases) {
        // Makes the next command report this count whatever it really produced. It is set again
        // for each case.
        norv_sim_tee_force_value_a(c.a, 1);
        uint64_t out = 0;
        StdoutCapture log;
        EXPECT_EQ(run(t, buffer, &out), c.result) << c.a;
        const std::string lines = log.finish();
        if (c.result == 0) {
            EXPECT_EQ(out, c.a);
            EXPECT_EQ(lines, "");
        } else {
            // A refused decrypt leaves out_len at its marker, while a refused dump sets the count
            // to 0. Both keep the reported number from the caller.
            EXPECT_EQ(out, decrypt ? 777u : 0u) << "a refused count reached the caller";
            EXPECT_EQ(lines, decrypt ? ca_line(t.handler, strf("Decrypt bitstream(%d) failed: %u bytes reported for "
                                                               "out_size %zu\n",
                                                               buffer, c.a, static_cast<size_t>(asked)))
                                     : ca_line(t.handler, strf("Dump data(%d) failed: %u bytes reported for %zu "
                                                               "asked\n",
                                                               buffer, c.a, static_cast<size_t>(asked))));
        }
    }
}

// A count of 0xFFFFFFFF into a buffer that large is 4294967295 bytes, not a
// negative number.
TEST_F(SlotsTest, CountIsWidenedWithoutSign) {
    // One page more than 4 GiB, so that a count of 4294967295 is within the buffer and passes the
    // limit check.
    const uint64_t big = (4ull << 30) + kBufSize;
    ASSERT_EQ(norv_sim_heap_create("/dev/dma_heap/big_protected", big, 1), 0);
    const int buffer = track_fd(norv_dma_malloc_buffer("/dev/dma_heap/big_protected", big));
    ASSERT_GE(buffer, 0);
    norv_secvid_bitstream_req req = bitstream(buffer);
    // The helper sets out_size to one page, against which the forced count would be refused.
    req.out_size = big;
    norv_sim_tee_force_value_a(0xFFFFFFFFu, 1);
    EXPECT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req), 0);
    // Passing the count through a signed 32-bit value would turn it into -1 and then into
    // 18446744073709551615 here.
    EXPECT_EQ(req.out_len, 4294967295ull);
}

TEST_P(TableTest, ReopenedSessionRegistersAgain) {
    const TableInfo &t = GetParam();
    const int buffer = protected_buffer();
    ASSERT_EQ(run(t, buffer), 0);
    close_session(session_);
    session_ = open_session();
    ASSERT_NE(session_, nullptr);
    // Cleared after the reopen, so the exact list below holds neither the close of the first
    // session nor the opening of the second.
    norv_sim_tee_trace_clear();
    ASSERT_EQ(run(t, buffer), 0);
    // The table belongs to the session, not to the process: the same open buffer has to be
    // registered again in the new one.
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"register", "invoke"}));
}

// A buffer is the file behind its descriptor, not an inode number: a file of
// another file system that has the inode number of a registered buffer is
// refused by both commands, and that buffer is neither read nor written.
TEST_F(SlotsTest, FileWithTheInodeNumberOfARegisteredBufferIsRefused) {
    const int buffer = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kBufSize);
    ASSERT_GE(buffer, 0);
    // Besides filling a slot, the decrypt writes 64 bytes into the buffer. That gives the later
    // check for zeros its meaning, since a dump of this buffer would show them.
    ASSERT_EQ(run(kBitstreamTable, buffer), 0);
    ASSERT_EQ(run(kFrameTable, buffer), 0);
    // Has to be read before the descriptor is closed on the next line.
    const uint64_t ino = norv_dma_get_buffer_id(buffer);
    norv_dma_free_buffer(buffer);  // the registrations keep the buffer

    const int file = track_fd(norv_sim_file_with_inode(ino));
    ASSERT_GE(file, 0) << std::strerror(errno);
    // Makes the file as large as the buffer, with zeros as contents, so that its size alone does
    // not give it away.
    ASSERT_EQ(ftruncate(file, static_cast<off_t>(kBufSize)), 0);
    // The premise of the test: both files report the same id. Without this, the refusals below
    // would prove nothing about inode numbers.
    ASSERT_EQ(norv_dma_get_buffer_id(file), ino);

    norv_sim_tee_trace_clear();
    uint8_t dst[64] = {};
    uint64_t count = sizeof dst;
    norv_secvid_dump_req dump{file, dst, &count};
    norv_secvid_bitstream_req decrypt = bitstream(file);
    StdoutCapture log;
    EXPECT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DUMP_DATA, &dump), -1);
    EXPECT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &decrypt), -1);
    // The frame line comes first because the dump is sent first.
    EXPECT_EQ(log.finish(), ca_line("norv_secvid_check_dma_buf", strf("Refusing frame buffer(%d): not a DMA-BUF\n", file)) +
                                ca_line("norv_secvid_check_dma_buf",
                                        strf("Refusing bitstream buffer(%d): not a DMA-BUF\n", file)));
    EXPECT_STREQ(norv_sim_tee_trace(), "") << "the file reached the TEE";
    EXPECT_EQ(count, sizeof dst);
    EXPECT_EQ(decrypt.out_len, 777u);
    EXPECT_TRUE(std::all_of(std::begin(dst), std::end(dst), [](uint8_t b) { return b == 0; }))
        << "the dump handed out the registered buffer's bytes";
    // Filled with 0xEE so that the zeros checked below must have been read from the file. They
    // show that the decrypt wrote nothing into it.
    std::vector<uint8_t> contents(kBufSize, 0xEE);
    ASSERT_EQ(pread(file, contents.data(), contents.size(), 0), static_cast<ssize_t>(contents.size()));
    EXPECT_TRUE(std::all_of(contents.begin(), contents.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(SlotsTest, DecryptFailuresLeaveOutLenAndUnmapTheInput) {
    const int out = protected_buffer();
    const int unmappable = protected_buffer();
    ASSERT_GE(unmappable, 0);
    const std::string sendcommand = "norv_secvid_ca_sendcommand";
    const std::string handler = "norv_secvid_decrypt_bitstream";

    struct Case {
        const char *what;
        norv_secvid_bitstream_req req;
        std::string log;
        bool reaches_tee;
    };
    norv_secvid_bitstream_req short_out = bitstream(out);
    short_out.out_size = 63;
    const Case cases[] = {
        {"output too small", short_out,
         ca_line(sendcommand.c_str(), "InvokeCommand failed, ReturnCode=0xffff0010, ReturnOrigin=0x4\n") +
             ca_line(handler.c_str(), strf("Decrypt bitstream(%d) failed\n", out)),
         true},
        {"in_len past the input", bitstream(out, input_, kIv + 65),
         ca_line(handler.c_str(), strf("Invalid bitstream input(%d) length %zu\n", input_, kIv + 65)), false},
        {"in_len far past the input", bitstream(out, input_, 1 << 20),
         ca_line(handler.c_str(), strf("Invalid bitstream input(%d) length %d\n", input_, 1 << 20)), false},
        {"in_len 0", bitstream(out, input_, 0),
         ca_line(handler.c_str(), strf("Map bitstream input(%d) failed\n", input_)), false},
        {"input cannot be mapped", bitstream(out, unmappable, kBufSize),
         ca_line(handler.c_str(), strf("Map bitstream input(%d) failed\n", unmappable)), false},
        {"input not open", bitstream(out, -1, 80),
         ca_line(handler.c_str(), "Invalid bitstream input(-1) length 80\n"), false},
    };
    for (const Case &c : cases) {
        norv_sim_tee_trace_clear();
        norv_secvid_bitstream_req req = c.req;
        StdoutCapture log;
        EXPECT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req), -1) << c.what;
        EXPECT_EQ(log.finish(), c.log) << c.what;
        EXPECT_EQ(req.out_len, 777u) << c.what;
        EXPECT_EQ(trace_calls("invoke").size(), c.reaches_tee ? 1u : 0u) << c.what;
        EXPECT_EQ(count_mappings("plain-memfd"), 0) << c.what << ": the input stays mapped";
    }
    // The output buffer stays registered; the input never is (its
    // registration would have been refused, with a line in the log).
    norv_sim_tee_counts counts{};
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.shms, 1u);

    norv_secvid_bitstream_req exact = bitstream(out);
    EXPECT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &exact), 0);
    EXPECT_EQ(exact.out_len, 64u);
    EXPECT_EQ(count_mappings("plain-memfd"), 0);
}

TEST_F(SlotsTest, DumpFailuresSetTheCountAsTheCommandLeftIt) {
    const int frame = protected_buffer();
    std::vector<uint8_t> dst(2 * kBufSize);
    const std::string handler = "norv_secvid_dump_data";
    const struct {
        const char *what;
        int fd;
        uint64_t count;
        bool refused_by_ta;
        std::string log;
    } cases[] = {
        {"more than the frame holds", frame, 2 * kBufSize, false,
         ca_line("norv_secvid_ca_sendcommand", "InvokeCommand failed, ReturnCode=0xffff0006, ReturnOrigin=0x1\n") +
             ca_line(handler.c_str(), strf("Dump data(%d) failed\n", frame))},
        {"refused by the trusted application", frame, 16, true,
         ca_line("norv_secvid_ca_sendcommand", "InvokeCommand failed, ReturnCode=0xffff0001, ReturnOrigin=0x4\n") +
             ca_line(handler.c_str(), strf("Dump data(%d) failed\n", frame))},
    };
    for (const auto &c : cases) {
        if (c.refused_by_ta)
            norv_sim_tee_fail("invoke", NORV_SECVID_CMD_DUMP_DATA, TEEC_ERROR_ACCESS_DENIED, TEEC_ORIGIN_TRUSTED_APP, 1);
        uint64_t count = c.count;
        norv_secvid_dump_req req{c.fd, dst.data(), &count};
        StdoutCapture log;
        EXPECT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DUMP_DATA, &req), -1) << c.what;
        EXPECT_EQ(log.finish(), c.log) << c.what;
        EXPECT_EQ(count, 0u) << c.what;
    }
    uint64_t count = kBufSize;
    norv_secvid_dump_req whole{frame, dst.data(), &count};
    EXPECT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DUMP_DATA, &whole), 0);
    EXPECT_EQ(count, kBufSize);
    EXPECT_EQ(trace_calls("register").size(), 1u);
}

// Close releases the firmware registration, then bitstream slots 0..63, then
// frame slots 0..63. Only bitstream slots 0 and 5 and frame slot 63 stay in
// use here: each table is filled, the descriptors of the other buffers are
// closed, and a refused registration makes the full table give their slots
// back. Frames are registered first, so that the release order cannot follow
// the order of registration.
// The product build, which loads the firmware below, refuses the dumps that
// fill the frame table; their registrations stay, as a refused command leaves
// them.
class ProductSlotsTest : public SlotsTest {
protected:
    ProductSlotsTest() : SlotsTest(NORV_SIM_TEE_TA_PRODUCT) {}
};

TEST_F(ProductSlotsTest, CloseReleasesInRecordOrder) {
    ASSERT_EQ(norv_sim_sandbox_reset(), 0);
    const int refused = protected_buffer();
    struct Fill {
        const TableInfo &table;
        std::vector<int> kept;
    };
    const Fill fills[] = {{kFrameTable, {63}}, {kBitstreamTable, {0, 5}}};
    std::vector<std::string> kept_shms;  // frame 63, bitstream 0, bitstream 5
    for (const Fill &f : fills) {
        norv_sim_tee_trace_clear();
        std::vector<int> buffers;
        StdoutCapture refusals;
        for (int slot = 0; slot < 64; ++slot) {
            buffers.push_back(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kBufSize));
            ASSERT_EQ(run(f.table, buffers.back()), f.table.table == Table::kFrame ? -1 : 0) << slot;
        }
        refusals.finish();
        const auto reg = trace_calls("register");
        ASSERT_EQ(reg.size(), 64u);
        for (int slot = 0; slot < 64; ++slot) {
            if (std::find(f.kept.begin(), f.kept.end(), slot) != f.kept.end()) {
                track_fd(buffers[slot]);
                kept_shms.push_back(reg[slot].at("shm"));
            } else {
                norv_dma_free_buffer(buffers[slot]);
            }
        }
        norv_sim_tee_fail("register", -1, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_COMMS, 1);
        StdoutCapture quiet;
        ASSERT_EQ(run(f.table, refused), -1);
        quiet.finish();
        ASSERT_EQ(trace_calls("release").size(), 64 - f.kept.size());
    }

    const std::vector<uint8_t> image_plain = random_bytes(4096, 2);
    std::vector<uint8_t> image(norv_sim_fw_image_size(image_plain.size()));
    ASSERT_EQ(norv_sim_fw_pack(image_plain.data(), image_plain.size(), 1, 0, image.data(), image.size()),
              image.size());
    ASSERT_EQ(norv_sim_firmware_install("fw.bin", image.data(), image.size()), 0);
    norv_secvid_fw_desc desc;
    std::memset(&desc, 0, sizeof desc);
    std::strcpy(desc.name, "fw.bin");
    desc.fd = track_fd(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PRIVATE, 0x400000));
    desc.size = 0x400000;
    norv_sim_tee_trace_clear();
    ASSERT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_LOAD_FW, &desc), 0);
    const std::string fw_shm = trace_calls("register").at(0).at("shm");

    const std::vector<std::string> released = released_at_close();
    EXPECT_EQ(trace_call_names(), (std::vector<std::string>{"release", "release", "release", "release",
                                                            "close_session", "finalize"}));
    EXPECT_EQ(released, (std::vector<std::string>{fw_shm, kept_shms[1], kept_shms[2], kept_shms[0]}));
}

// Content encrypted by Debian's openssl command line, decrypted through the
// library into a protected buffer and dumped back out.
TEST_F(SlotsTest, RoundTripWithTheOpensslCommandLine) {
    const size_t sample_len = (1u << 20) + 123;
    const std::vector<uint8_t> sample = random_bytes(sample_len, 3);
    const std::vector<uint8_t> iv = random_bytes(kIv, 4);
    uint8_t key[16];
    norv_sim_tee_content_key(key);

    char dir[] = "/tmp/norv-roundtrip-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string plain_path = std::string(dir) + "/sample";
    const std::string cipher_path = std::string(dir) + "/sample.ctr";
    {
        std::ofstream f(plain_path, std::ios::binary);
        f.write(reinterpret_cast<const char *>(sample.data()), static_cast<std::streamsize>(sample.size()));
    }
    const std::string command = "openssl enc -aes-128-ctr -K " + hex(key, sizeof key) + " -iv " +
                                hex(iv.data(), iv.size()) + " -in " + plain_path + " -out " + cipher_path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<uint8_t> input = iv;
    {
        std::ifstream f(cipher_path, std::ios::binary);
        input.insert(input.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::remove(plain_path.c_str());
    std::remove(cipher_path.c_str());
    rmdir(dir);
    ASSERT_EQ(input.size(), kIv + sample_len);
    EXPECT_NE(std::vector<uint8_t>(input.begin() + kIv, input.end()), sample);

    const int in_fd = track_fd(norv_test::memfd_with(input.data(), input.size()));
    const size_t out_size = 2u << 20;
    const int out_fd = protected_buffer(out_size);
    ASSERT_GE(in_fd, 0);
    ASSERT_GE(out_fd, 0);

    norv_secvid_bitstream_req req = bitstream(out_fd, in_fd, input.size());
    req.out_size = out_size;
    ASSERT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req), 0);
    EXPECT_EQ(req.out_len, sample_len);

    std::vector<uint8_t> dumped(sample_len + 16, 0xEE);
    uint64_t count = sample_len;
    norv_secvid_dump_req dump{out_fd, dumped.data(), &count};
    ASSERT_EQ(norv_secvid_send_command(session_, NORV_SECVID_CMD_DUMP_DATA, &dump), 0);
    EXPECT_EQ(count, sample_len);
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), dumped.begin())) << "the round trip changed the content";
    EXPECT_EQ(dumped[sample_len], 0xEE) << "the dump wrote past its count";

    // What the trusted application was handed.
    const auto reg = trace_calls("register");
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg[0].at("heap"), "vpu_protected");
    const auto inv = trace_calls("invoke");
    ASSERT_EQ(inv.size(), 2u);
    EXPECT_EQ(inv[0].num("types"),
              driver_types(norv::kTeeParamAttrMemrefInput, norv::kTeeParamAttrMemrefOutput,
                           norv::kTeeParamAttrValueOutput));
    EXPECT_EQ(parse_param(inv[0].at("p0")).fields.at("size"), input.size());
    const auto out_ref = parse_param(inv[0].at("p1"));
    EXPECT_EQ(out_ref.kind, "reg");
    EXPECT_EQ(out_ref.fields.at("shm"), reg[0].num("shm"));
    EXPECT_EQ(out_ref.fields.at("size"), out_size);
    EXPECT_EQ(out_ref.fields.at("offset"), 0u);
    EXPECT_EQ(inv[0].at("p2"), "value");
    EXPECT_EQ(inv[1].num("types"),
              driver_types(norv::kTeeParamAttrMemrefInput, norv::kTeeParamAttrMemrefOutput,
                           norv::kTeeParamAttrValueOutput));
    const auto frame_ref = parse_param(inv[1].at("p0"));
    EXPECT_EQ(frame_ref.fields.at("shm"), reg[1].num("shm"));
    EXPECT_EQ(frame_ref.fields.at("size"), sample_len);
    EXPECT_EQ(frame_ref.fields.at("offset"), 0u);
    EXPECT_EQ(parse_param(inv[1].at("p1")).fields.at("size"), sample_len);
}

}  // namespace
