// SPDX-License-Identifier: BSD-2-Clause
// Uevent::parseEvent against a table of request messages. Each message is
// placed at the very end of a readable page with an inaccessible page behind
// it, so a read at or behind byte N faults instead of passing unnoticed.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <climits>
#include <string>

#include "norv_secvid_daemon.h"
#include "norv_sim_tee.h"

namespace {

using namespace std::string_literals;

// Message bytes at the end of the accessible part of a mapping.
class GuardedMessage {
public:
    // Rounds up to whole pages and puts one more page behind them. With 4096-byte pages a 20-byte
    // message gets one accessible page, starts at offset 4076 and ends exactly where the
    // inaccessible page begins. The rounding adds a page even to an exact multiple, so 4096 bytes
    // take two pages and an empty message still has a mapping.
    explicit GuardedMessage(const std::string &bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        accessible_ = (bytes.size() / page + 1) * page;
        length_ = accessible_ + page;
        base_ = static_cast<char *>(mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // A constructor cannot use the fatal assertions, so a failed mapping is left as a null
        // base_. The caller has to check ok() before using data(), and the destructor then has
        // nothing to unmap.
        if (base_ == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        mprotect(base_ + accessible_, page, PROT_NONE);
        // Bytes before the message are not NUL either, so nothing ends early by luck.
        memset(base_, 'x', accessible_);
        // Aligned to the end, not the start: the first byte after the message has to be the first
        // byte of the protected page.
        data_ = base_ + accessible_ - bytes.size();
        memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedMessage()
    {
        if (base_ != nullptr)
            munmap(base_, length_);
    }
    // A copy would unmap the same range a second time.
    GuardedMessage(const GuardedMessage &) = delete;
    GuardedMessage &operator=(const GuardedMessage &) = delete;

    char *data() const { return data_; }
    bool ok() const { return base_ != nullptr; }

private:
    char *base_ = nullptr;
    char *data_ = nullptr;
    size_t accessible_ = 0;
    size_t length_ = 0;
};

// Stands for a field that the message never set. It differs from "", which is expected for a key
// that is present with an empty value.
const char *const kNone = nullptr;

// One row: a message and the record that parsing it must leave. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct ParseCase {
    const char *name;
    // Built from "s" literals, which keep embedded NULs and count only those written out. A row
    // that does not end in \0 therefore really ends at its last character.
    std::string message;
    int32_t isAdd;
    RequestType type;
    // SIZE and NUMCORES both land here and the later one wins: NUMCORES=4 followed by SIZE=64
    // gives 64, the other order gives 4.
    int32_t value;
    int32_t region;
    const char *devpath;   // expected text, or kNone for null
    const char *firmware;
};
// Found by googletest through the argument's type. It prints the row's name in place of a message
// full of NULs.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

// Entries without a header, so that the same ones can follow an "add@" and a "remove@" header. It
// has to stay above kCases, whose initializers read it.
const std::string kFirmwareEntries =
    "ACTION=add\0DEVPATH=/devices/vpu\0SUBSYSTEM=platform\0SEQNUM=7\0TYPE=firmware\0FIRMWARE=vpu.bin\0NUMCORES=2\0"s;

// The rows pin down the matching rules. A known ACTION or TYPE value matches as a prefix, so
// "addition" counts as add and "memoryless" as memory, but case matters. An unknown value leaves
// what an earlier entry set, while a later known type replaces it. Numbers take leading white
// space and a sign, stop at the first other character and clamp: 99999999999 becomes INT32_MAX.
const ParseCase kCases[] = {
    {"firmware_request", "add@/devices/vpu\0"s + kFirmwareEntries, 1, kFirmwareRequest, 2, 0, "/devices/vpu", "vpu.bin"},
    {"remove_header_reads_nothing", "remove@/devices/vpu\0"s + kFirmwareEntries, 0, kNoRequest, 0, 0, kNone, kNone},
    {"header_add_without_action", "add@/x\0TYPE=memory\0SIZE=5\0"s, 0, kMemoryRequest, 5, 0, kNone, kNone},
    {"action_other_value", "add@/x\0ACTION=remove\0"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"action_value_continues", "add@/x\0ACTION=addition\0"s, 1, kNoRequest, 0, 0, kNone, kNone},
    {"action_add_then_other", "add@/x\0ACTION=add\0ACTION=remove\0"s, 1, kNoRequest, 0, 0, kNone, kNone},
    {"type_other_case", "add@/x\0TYPE=Firmware\0"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"type_empty", "add@/x\0TYPE=\0"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"type_known_then_unknown", "add@/x\0TYPE=firmware\0TYPE=video\0"s, 0, kFirmwareRequest, 0, 0, kNone, kNone},
    {"type_memory_then_hardware", "add@/x\0TYPE=memory\0TYPE=hardware\0"s, 0, kHardwareRequest, 0, 0, kNone, kNone},
    {"type_value_continues", "add@/x\0TYPE=memoryless\0"s, 0, kMemoryRequest, 0, 0, kNone, kNone},
    {"numcores_then_size", "add@/x\0NUMCORES=4\0SIZE=64\0"s, 0, kNoRequest, 64, 0, kNone, kNone},
    {"size_then_numcores", "add@/x\0SIZE=64\0NUMCORES=4\0"s, 0, kNoRequest, 4, 0, kNone, kNone},
    {"size_without_digits", "add@/x\0SIZE=abc\0"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"size_space_sign_digits", "add@/x\0SIZE= \t-12x\0"s, 0, kNoRequest, -12, 0, kNone, kNone},
    {"size_plus_sign", "add@/x\0SIZE=+7\0"s, 0, kNoRequest, 7, 0, kNone, kNone},
    {"size_beyond_int32_clamped", "add@/x\0SIZE=99999999999\0"s, 0, kNoRequest, INT32_MAX, 0, kNone, kNone},
    {"size_below_int32_clamped", "add@/x\0SIZE=-99999999999\0"s, 0, kNoRequest, INT32_MIN, 0, kNone, kNone},
    {"region_negative", "add@/x\0REGION=-1\0"s, 0, kNoRequest, 0, -1, kNone, kNone},
    {"key_after_white_space_skipped", "add@/x\0 ACTION=add\0\tDEVPATH=/a\0"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"key_in_lower_case_skipped", "add@/x\0action=add\0devpath=/a\0"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"empty_strings_skipped", "add@/x\0\0\0ACTION=add\0\0DEVPATH=/a\0"s, 1, kNoRequest, 0, 0, "/a", kNone},
    {"empty_text_values", "add@/x\0DEVPATH=\0FIRMWARE=\0"s, 0, kNoRequest, 0, 0, "", ""},
    {"repeated_devpath_last_wins", "add@/x\0DEVPATH=/a\0DEVPATH=/bb\0FIRMWARE=f1\0FIRMWARE=f2\0"s, 0, kNoRequest, 0, 0, "/bb",
     "f2"},
    {"only_header", "add@/devices/vpu\0"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"header_without_nul", "add@/devices/vpu"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"exactly_add", "add"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"two_bytes", "ad"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"one_byte", "a"s, 0, kNoRequest, 0, 0, kNone, kNone},
    // Last strings without their NUL end at byte N.
    {"last_devpath_without_nul", "add@/x\0ACTION=add\0DEVPATH=/devices/vpu"s, 1, kNoRequest, 0, 0, "/devices/vpu", kNone},
    {"last_firmware_without_nul", "add@/x\0FIRMWARE=vpu.bin"s, 0, kNoRequest, 0, 0, kNone, "vpu.bin"},
    {"last_number_without_nul", "add@/x\0SIZE=4096"s, 0, kNoRequest, 4096, 0, kNone, kNone},
    {"last_action_value_cut", "add@/x\0ACTION=ad"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"last_type_value_cut", "add@/x\0TYPE=hardwar"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"last_key_cut", "add@/x\0DEVPATH"s, 0, kNoRequest, 0, 0, kNone, kNone},
    {"last_key_without_value", "add@/x\0REGION="s, 0, kNoRequest, 0, 0, kNone, kNone},
};

class ParseEventTest : public ::testing::TestWithParam<ParseCase> {
protected:
    // Parsing must not reach the TEE, so after each row the simulation has to report no context,
    // session, shared memory or fault.
    void TearDown() override
    {
        norv_sim_tee_counts counts;
        norv_sim_tee_get_counts(&counts);
        EXPECT_EQ(counts.contexts, 0u);
        EXPECT_EQ(counts.sessions, 0u);
        EXPECT_EQ(counts.shms, 0u);
        EXPECT_EQ(counts.faults, 0u);
    }
};

// Reads a text field without passing the end of the message, because a last entry may lack its
// NUL. In "add@/x\0FIRMWARE=vpu.bin" the field starts at byte 16 of 23, so at most 7 bytes are
// looked at. The field has to point into the message or just behind it.
std::string textOf(const char *field, const char *message, size_t length)
{
    const char *end = message + length;
    return std::string(field, strnlen(field, static_cast<size_t>(end - field)));
}

TEST_P(ParseEventTest, FillsRecord)
{
    const ParseCase &c = GetParam();
    // A message that is no add uevent: a record to parse into.
    char removal[] = "remove@/devices/vpu";
    Uevent event(removal, sizeof(removal));
    EXPECT_EQ(event.session, nullptr);

    // Dirty every parsed field first: nothing of an earlier message may survive.
    std::string dirty = "add@/y\0ACTION=add\0DEVPATH=/old\0TYPE=memory\0SIZE=9\0REGION=3\0FIRMWARE=old\0"s;
    event.parseEvent(dirty.data(), static_cast<int>(dirty.size()));
    // Shows that the dirtying parse took effect. Without it the checks below could pass on a
    // record that was clean all along.
    ASSERT_EQ(event.region, 3);

    GuardedMessage message(c.message);
    ASSERT_TRUE(message.ok());
    // The length is that of the message alone, with no terminator added, so the guard page begins
    // at byte N.
    event.parseEvent(message.data(), static_cast<int>(c.message.size()));

    EXPECT_EQ(event.isAdd, c.isAdd);
    EXPECT_EQ(event.type, c.type);
    EXPECT_EQ(event.value, c.value);
    EXPECT_EQ(event.region, c.region);
    const struct {
        const char *label;
        const char *actual;
        const char *expected;
    } texts[] = {{"devpath", event.devpath, c.devpath}, {"firmware", event.firmware, c.firmware}};
    for (const auto &t : texts) {
        SCOPED_TRACE(t.label);
        // Compares pointers, not text: an expected "" goes on to the checks below, where the field
        // must be non-null and empty.
        if (t.expected == kNone) {
            EXPECT_EQ(t.actual, nullptr);
            continue;
        }
        ASSERT_NE(t.actual, nullptr);
        // Points into the message, not at a copy.
        EXPECT_GE(t.actual, message.data());
        // Equality is allowed because an empty value at the very end of a message would begin at
        // byte N, where there is nothing left to read.
        EXPECT_LE(t.actual, message.data() + c.message.size());
        EXPECT_EQ(textOf(t.actual, message.data(), c.message.size()), t.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, ParseEventTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// What the daemon decides about a message, the attribute path that the
// reply of a request to serve goes to, and the text it keeps for handling
// after the message is gone: a served firmware request's name, or the device
// path that a refusal's line shows.
struct DecideCase {
    const char *name;
    std::string message;
    Decision decision;
    std::string replyPath;  // "" unless served
    // Which field this is compared with depends on the decision. It is "" where nothing is kept,
    // as for a served memory request or a refusal for want of a device path.
    std::string kept;       // firmwareName when served, else shownDevpath
};
void PrintTo(const DecideCase &c, std::ostream *os)
{
    *os << c.name;
}

// Header and ACTION only. Each row appends the entries it varies, in the order it needs.
const std::string kRequest = "add@/devices/vpu\0ACTION=add\0"s;
// A device path of `length` characters.
std::string devpathOf(size_t length)
{
    // The prefix "/devices/" is 9 characters, so `length` must be at least 9 or the subtraction
    // wraps around. 242 gives the prefix and 233 times 'd'.
    return "/devices/" + std::string(length - 9, 'd');
}
// 65 characters, of which the first 63 are to be kept. The different ending would show up if the
// cut came too late.
const std::string kLongName = std::string(63, 'n') + "zz";

// The length limit applies to the whole path with the suffix of the request's own type. For
// firmware 4 + 242 + 9 = 255 fits and a device path of 243 does not; for memory 4 + 244 + 7 = 255
// still fits. These rows append '\0' as a character, since a "\0" string would append nothing.
const DecideCase kDecisions[] = {
    {"firmware", kRequest + "DEVPATH=/devices/vpu\0TYPE=firmware\0FIRMWARE=f\0"s, Decision::kServe,
     "/sys/devices/vpu/firmware", "f"},
    {"firmware_name_cut_to_63", kRequest + "DEVPATH=/devices/vpu\0TYPE=firmware\0FIRMWARE="s + kLongName,
     Decision::kServe, "/sys/devices/vpu/firmware", kLongName.substr(0, 63)},
    {"memory", kRequest + "DEVPATH=/devices/vpu\0TYPE=memory\0"s, Decision::kServe, "/sys/devices/vpu/memory", ""},
    {"hardware", kRequest + "TYPE=hardware\0DEVPATH=/devices/vpu\0"s, Decision::kServe, "/sys/devices/vpu/hardware",
     ""},
    {"devpath_at_the_end_without_nul", kRequest + "TYPE=hardware\0DEVPATH=/devices/vpu"s, Decision::kServe,
     "/sys/devices/vpu/hardware", ""},
    {"no_action", "add@/devices/vpu\0DEVPATH=/devices/vpu\0TYPE=hardware\0"s, Decision::kNotAnAdd, "", ""},
    {"remove", "remove@/devices/vpu\0ACTION=remove\0DEVPATH=/devices/vpu\0TYPE=hardware\0"s, Decision::kNotAnAdd,
     "", ""},
    {"unknown_type", kRequest + "DEVPATH=/devices/vpu\0TYPE=video\0"s, Decision::kNoRequestType, "", ""},
    {"no_devpath", kRequest + "TYPE=hardware\0"s, Decision::kRefuseWithoutDevpath, "", ""},
    {"devpath_climbs", kRequest + "DEVPATH=/devices/../vpu\0TYPE=hardware\0"s, Decision::kRefuseDevpathNotPlain, "",
     "/devices/../vpu"},
    {"devpath_relative", kRequest + "DEVPATH=devices/\nvpu\0TYPE=hardware\0"s, Decision::kRefuseDevpathNotPlain, "",
     "devices/\\x0avpu"},
    {"devpath_empty", kRequest + "DEVPATH=\0TYPE=hardware\0"s, Decision::kRefuseDevpathNotPlain, "", ""},
    // "/sys" + devpath + "/firmware": 255 characters fit, 256 do not.
    {"path_of_255", kRequest + "TYPE=firmware\0FIRMWARE=f\0DEVPATH="s + devpathOf(242) + '\0', Decision::kServe,
     "/sys" + devpathOf(242) + "/firmware", "f"},
    {"path_of_256", kRequest + "TYPE=firmware\0FIRMWARE=f\0DEVPATH="s + devpathOf(243) + '\0',
     Decision::kRefusePathTooLong, "", devpathOf(243)},
    {"path_fits_for_memory_only", kRequest + "TYPE=memory\0DEVPATH="s + devpathOf(244) + '\0', Decision::kServe,
     "/sys" + devpathOf(244) + "/memory", ""},
    {"firmware_without_name", kRequest + "DEVPATH=/devices/vpu\0TYPE=firmware\0"s,
     Decision::kRefuseWithoutFirmwareName, "", ""},
    {"firmware_empty_name", kRequest + "DEVPATH=/devices/vpu\0TYPE=firmware\0FIRMWARE=\0"s,
     Decision::kRefuseWithoutFirmwareName, "", ""},
};

// Only carries the row; unlike ParseEventTest it checks no TEE counts afterwards.
class DecideTest : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideTest, RecordsDecisionAndWhatHandlingNeeds)
{
    const DecideCase &c = GetParam();
    // A served firmware request first: nothing of its decision may survive.
    std::string earlier = kRequest + "DEVPATH=/old\0TYPE=firmware\0FIRMWARE=old\0"s;
    // The constructor parses and decides in one go, so the decision is there without a call to
    // decide().
    Uevent event(earlier.data(), static_cast<int>(earlier.size()));
    ASSERT_EQ(event.decision, Decision::kServe);
    {
        // Lives only in this block. Leaving it unmaps the buffer, so a later read through a
        // pointer into the message would fault.
        GuardedMessage message(c.message);
        ASSERT_TRUE(message.ok());
        event.parseEvent(message.data(), static_cast<int>(c.message.size()));
        // parseEvent() is followed by an explicit decide() when a record is reused. It has to run
        // while the message is still mapped, because the parsed fields point into it.
        event.decide();
    }
    // The message is unmapped: what is left is the record's own.
    EXPECT_EQ(event.decision, c.decision);
    // Refusals count as work too; only messages that are no add, or that have no known request
    // type, do not.
    EXPECT_EQ(event.hasWork(), c.decision != Decision::kNotAnAdd && c.decision != Decision::kNoRequestType);
    EXPECT_EQ(std::string(event.replyPath), c.replyPath);
    const bool served = c.decision == Decision::kServe;
    EXPECT_EQ(std::string(served ? event.firmwareName : event.shownDevpath), c.kept);
    // The text that does not belong to the decision must be empty. For a refusal this also shows
    // that "old" from the earlier request was cleared.
    EXPECT_EQ(std::string(served ? event.shownDevpath : event.firmwareName), "");
    // Nothing is carried out for a message that is not served: no reply.
    if (!served) {
        EXPECT_EQ(event.sendMemory(3), -1);
        // Only a message that is no add gives -1. Refusals and unknown types give 0, although
        // nothing is served.
        EXPECT_EQ(event.processEvent(), c.decision == Decision::kNotAnAdd ? -1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, DecideTest, ::testing::ValuesIn(kDecisions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParseEventLength, NonPositiveLengthReadsNothing)
{
    char removal[] = "remove@/x";
    Uevent event(removal, sizeof(removal));
    std::string full = "add@/x\0ACTION=add\0TYPE=hardware\0DEVPATH=/a\0"s;
    for (int length : {0, -1, INT_MIN}) {
        // Fills the record again in each round, so that the parse with the bad length has
        // something to clear.
        event.parseEvent(full.data(), static_cast<int>(full.size()));
        ASSERT_EQ(event.isAdd, 1);
        // The buffer still holds a complete request. If the length were ignored, isAdd would come
        // out as 1 again.
        event.parseEvent(full.data(), length);
        event.decide();
        EXPECT_EQ(event.isAdd, 0) << length;
        EXPECT_EQ(event.type, kNoRequest) << length;
        EXPECT_EQ(event.decision, Decision::kNotAnAdd) << length;
        EXPECT_EQ(event.devpath, nullptr) << length;
    }
}

// Constructing a Uevent only decides; handling it opens a session for a
// request that is carried out, and for nothing else. Handling needs nothing
// of the message, whose buffer the next one overwrites.
TEST(UeventHandling, SessionOnlyForRequest)
{
    struct {
        std::string message;
        // How many sessions handling must open, and also how many it must close.
        size_t sessions;
    } cases[] = {
        {"remove@/devices/vpu\0ACTION=remove\0DEVPATH=/devices/vpu\0TYPE=hardware\0"s, 0},
        {"add@/devices/usb1\0ACTION=add\0DEVPATH=/devices/usb1\0SUBSYSTEM=usb\0TYPE=0/0/0\0"s, 0},
        {"add@/devices/vpu\0ACTION=add\0TYPE=hardware\0"s, 0},  // nowhere to answer
        {"add@/devices/vpu\0ACTION=add\0DEVPATH=/devices/vpu\0TYPE=hardware\0"s, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The trace accumulates across cases, so it is emptied before each one is counted.
        norv_sim_tee_trace_clear();
        Uevent event(c.message.data(), static_cast<int>(c.message.size()));
        EXPECT_EQ(norv_sim_tee_trace(), std::string()) << "the constructor reached the TEE";
        // Plays the part of the next message overwriting the buffer. handle() can then succeed
        // only with what the record copied while deciding.
        std::fill(c.message.begin(), c.message.end(), 'x');
        event.handle();
        EXPECT_EQ(event.session, nullptr);
        const std::string trace = norv_sim_tee_trace();
        size_t opens = 0, closes = 0;
        // Stepping one character past each match lets find() move on to the next. The trailing
        // space keeps longer names out, and "close_session " does not contain "open_session ", so
        // the two counts stay apart.
        for (size_t at = 0; (at = trace.find("open_session ", at)) != std::string::npos; ++at)
            ++opens;
        for (size_t at = 0; (at = trace.find("close_session ", at)) != std::string::npos; ++at)
            ++closes;
        EXPECT_EQ(opens, c.sessions) << trace;
        // Compared separately from the opens, so that a session left open after handling fails
        // here.
        EXPECT_EQ(closes, c.sessions) << trace;
    }
}

}  // namespace
