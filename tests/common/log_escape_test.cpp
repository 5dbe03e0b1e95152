// SPDX-License-Identifier: BSD-2-Clause
// escapeForLog against a table of texts, and how it cuts a text that does
// not fit its buffer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "log_escape.h"

namespace {

using namespace std::string_literals;

// `text` escaped into a buffer that holds it whole; `shown` gets the count of bytes shown.
std::string escapedWhole(const std::string &text, size_t *shown = nullptr)
{
    std::string out(norv::escapedSize(text.size()), '#');
    const size_t n = norv::escapeForLog(text.data(), text.size(), out.data(), out.size());
    if (shown != nullptr)
        *shown = n;
    return std::string(out.c_str());
}

struct EscapeCase {
    const char *name;
    std::string text;
    std::string shown;
};
void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

const EscapeCase kCases[] = {
    {"printable_ascii_as_is", "/devices/platform/norv-vpu ~!\"#$%&'()*+,-.:;<=>?@[]^_`{|}",
     "/devices/platform/norv-vpu ~!\"#$%&'()*+,-.:;<=>?@[]^_`{|}"},
    {"empty", "", ""},
    {"backslash", "a\\x41", "a\\x5cx41"},
    {"nul_inside", "a\0b"s, "a\\x00b"},
    {"c0_controls", "\t\n\r\x1b[2J", "\\x09\\x0a\\x0d\\x1b[2J"},
    {"below_space_and_del", "\x1f \x7f", "\\x1f \\x7f"},
    {"c1_raw_bytes", "\x80\x85\x9b\x9f", "\\x80\\x85\\x9b\\x9f"},
    {"c1_in_utf8", "\xc2\x85\xc2\x9b", "\\xc2\\x85\\xc2\\x9b"},
    {"bidi_override_and_isolate", "x\xe2\x80\xae" "fdp.exe\xe2\x81\xa6", "x\\xe2\\x80\\xaefdp.exe\\xe2\\x81\\xa6"},
    {"valid_utf8_letter", "\xc3\xa9", "\\xc3\\xa9"},
    {"invalid_utf8", "\x80\xc0\xaf\xe2\x82\xff\xfe", "\\x80\\xc0\\xaf\\xe2\\x82\\xff\\xfe"},
    {"forged_line", "/x\n[NORV_SECVID_DAEMON] Uevent 1: forged", "/x\\x0a[NORV_SECVID_DAEMON] Uevent 1: forged"},
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ShowsOnlyPrintableAscii)
{
    const EscapeCase &c = GetParam();
    size_t shown = 0;
    EXPECT_EQ(escapedWhole(c.text, &shown), c.shown);
    EXPECT_EQ(shown, c.text.size());
}

INSTANTIATE_TEST_SUITE_P(Texts, Escape, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every byte value: 0x20 to 0x7E but the backslash as is, each other one as
// \xNN, so that nothing in a line but printable ASCII ever comes out.
TEST(EscapeBytes, EveryByteValue)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char c = static_cast<char>(b);
        const std::string out = escapedWhole(std::string(1, c));
        if (b >= 0x20 && b <= 0x7e && b != '\\') {
            EXPECT_EQ(out, std::string(1, c));
        } else {
            char expected[5];
            snprintf(expected, sizeof(expected), "\\x%02x", b);
            EXPECT_EQ(out, expected);
        }
    }
}

struct CutCase {
    const char *name;
    std::string text;
    size_t size;
    std::string shown;
    size_t bytesShown;
};
void PrintTo(const CutCase &c, std::ostream *os)
{
    *os << c.name;
}

const CutCase kCuts[] = {
    {"fits_exactly", "abcdef", 7, "abcdef", 6},
    {"one_byte_short", "abcdef", 6, "ab...", 2},
    {"escape_not_split", "ab\ncdef", 9, "ab...", 2},
    {"escape_given_back_for_the_mark", "a\n\nbcdefgh", 12, "a\\x0a...", 2},
    {"only_the_mark", "abcdef", 4, "...", 0},
    {"mark_cut_too", "abcdef", 3, "..", 0},
    {"only_the_nul", "abcdef", 1, "", 0},
    {"long_text", std::string(10000, 'x'), 1025, std::string(1021, 'x') + "...", 1021},
};

class EscapeCut : public ::testing::TestWithParam<CutCase> {};

// A text that does not fit is cut at a whole byte, with "..." behind it,
// and never runs past the buffer (the rest of which stays untouched).
TEST_P(EscapeCut, CutsAtWholeBytesWithAMark)
{
    const CutCase &c = GetParam();
    std::string buffer(c.size + 8, '#');
    const size_t shown = norv::escapeForLog(c.text.data(), c.text.size(), buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.c_str()), c.shown);
    EXPECT_EQ(shown, c.bytesShown);
    EXPECT_EQ(buffer.substr(c.size), std::string(8, '#'));
}

INSTANTIATE_TEST_SUITE_P(Buffers, EscapeCut, ::testing::ValuesIn(kCuts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EscapeCutEmpty, SizeZeroWritesNothing)
{
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(norv::escapeForLog("abc", 3, buffer, 0), 0u);
    EXPECT_EQ(std::string(buffer, 4), "####");
}

}  // namespace
