// SPDX-License-Identifier: BSD-2-Clause
// Usage errors of norv_secvid_tool: exit status 2, a message on stderr that
// names the problem, nothing on stdout, and no TEE session left behind.
#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

// Each row of kUsageCases pairs a command line with a piece of the expected error text. The
// parameterized test passes every row through runTool and compares the exit code, both output
// streams and the exit line. The help and version tests hold the opposite contract: status 0, the
// text on stdout and an empty stderr. No state is shared between tests, so a new rejection needs
// just one more row.
struct UsageCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    const char *message;  // expected on stderr
};

// Keeps the case's name, not its bytes, in the test listing.
void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ToolUsage, ExitsTwoWithAMessage)
{
    const UsageCase &c = GetParam();
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, 2);
    // A substring match, so a row may give just the telling part of the message; a mismatch prints
    // the whole stderr.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exitLine, kCleanExit);
}

// Several rows sit right at a limit. The 64-character firmware name is one over the maximum of 63.
// 17179869184G is 2^34 * 2^30 = 2^64, one more than 64 bits hold, so it overflows in the
// multiplication, while the row of twenty nines overflows in the digits alone.
const UsageCase kUsageCases[] = {
    {"no_command", {}, "Usage: norv_secvid_tool <command>"},
    {"unknown_command", {"frobnicate"}, "norv_secvid_tool: frobnicate: unknown command"},
    {"init_hw_extra_argument", {"init-hw", "now"}, "init-hw: expected 0 arguments, got 1"},
    {"load_fw_without_name", {"load-fw"}, "load-fw: expected 1 argument, got 0"},
    {"load_fw_name_too_long", {"load-fw", std::string(64, 'f')}, "the firmware name must have 1 to 63 characters"},
    {"load_fw_cores_not_a_number", {"load-fw", "fw.bin", "--cores", "two"}, "--cores takes a positive number"},
    {"load_fw_cores_zero", {"load-fw", "fw.bin", "--cores=0"}, "--cores takes a positive number"},
    {"load_fw_cores_without_value", {"load-fw", "fw.bin", "--cores"}, "option '--cores' needs a value"},
    {"load_fw_unknown_option", {"load-fw", "fw.bin", "--core", "2"}, "unknown option '--core'"},
    {"alloc_without_size", {"alloc", "vpu_private"}, "alloc: expected 2 arguments, got 1"},
    {"alloc_bad_suffix", {"alloc", "vpu_private", "4Q"}, "'4Q' is not a size in bytes"},
    {"alloc_negative_size", {"alloc", "vpu_private", "-1"}, "'-1' is not a size in bytes"},
    {"alloc_zero_size", {"alloc", "vpu_private", "0"}, "'0' is not a size in bytes (1 or more)"},
    {"alloc_size_overflows", {"alloc", "vpu_private", "17179869184G"}, "'17179869184G' is not a size in bytes"},
    {"alloc_size_beyond_64_bits", {"alloc", "vpu_private", "99999999999999999999"}, "is not a size in bytes"},
    {"alloc_octal_digits_are_no_octal", {"alloc", "vpu_private", "08x"}, "'08x' is not a size in bytes"},
    {"alloc_bare_hex_prefix", {"alloc", "vpu_private", "0x"}, "'0x' is not a size in bytes"},
    {"decrypt_missing_out_size", {"decrypt", "in.bin", "vpu_protected"}, "decrypt: expected 3 arguments, got 2"},
    {"decrypt_zero_out_size", {"decrypt", "in.bin", "vpu_protected", "0"}, "'0' is not a buffer size"},
    {"decrypt_dump_without_file", {"decrypt", "in.bin", "vpu_protected", "1M", "--dump"}, "'--dump' needs a value"},
    {"dump_pid_not_a_number", {"dump", "self", "3", "4096", "out.bin"}, "'self' is not a process id"},
    {"dump_negative_fd", {"dump", "1", "-3", "4096", "out.bin"}, "'-3' is not a descriptor number"},
    {"dump_missing_file", {"dump", "1", "3", "4096"}, "dump: expected 4 arguments, got 3"},
    {"dump_zero_size", {"dump", "1", "3", "0", "out.bin"}, "'0' is not a size in bytes (1 or more)"},
    {"check_argument", {"check", "all"}, "check: expected 0 arguments, got 1"},
    {"check_json_with_value", {"check", "--json=yes"}, "option '--json' takes no value"},
    {"check_unknown_option", {"check", "--verbose"}, "unknown option '--verbose'"},
};

// The lambda makes names such as Cases/ToolUsage.ExitsTwoWithAMessage/alloc_zero_size. Without it
// gtest numbers the cases, and inserting a row would rename those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ToolUsage, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase> &info) { return std::string(info.param.name); });

TEST(ToolHelp, PrintsUsageOnStdoutAndExitsZero)
{
    for (const char *spelling : {"help", "--help", "-h"}) {
        const ToolRun run = runTool({spelling});
        EXPECT_EQ(run.exitCode, 0) << spelling;
        // rfind with position 0 can match only at the start, so this is a prefix test: a warning
        // printed before the usage would fail it.
        EXPECT_EQ(run.out.rfind("Usage: norv_secvid_tool <command>", 0), 0u) << spelling;
        // The newline and two spaces tie each match to the start of an indented line, so a command
        // named in running text does not count.
        for (const char *command : {"check", "init-hw", "load-fw", "alloc", "decrypt", "dump"})
            EXPECT_NE(run.out.find(std::string("\n  ") + command), std::string::npos) << command;
        EXPECT_EQ(run.err, "");
    }
}

// Help on a command wins over whatever else its arguments hold.
TEST(ToolHelp, EveryCommandPrintsItsOwnUsage)
{
    // The decrypt row lacks arguments and the dump row has an unknown option after -h; both would
    // be usage errors without the help option.
    const std::vector<std::vector<std::string>> spellings = {
        {"check", "--help"},   {"init-hw", "-h"},           {"load-fw", "--help"},
        {"alloc", "-h"},       {"decrypt", "in", "--help"}, {"dump", "1", "-h", "--bogus"},
    };
    for (const auto &args : spellings) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 0) << args[0];
        EXPECT_EQ(run.out.rfind("Usage: norv_secvid_tool " + args[0], 0), 0u) << run.out;
        EXPECT_NE(run.out.find("\nExit status: 0 success"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

TEST(ToolVersion, PrintsTheVersionOnStdout)
{
    const ToolRun run = runTool({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // NORV_SECVID_VERSION must be a string literal, since the compiler joins it to its neighbours.
    // The comparison is exact, newline included.
    EXPECT_EQ(run.out, "norv_secvid_tool " NORV_SECVID_VERSION "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitLine, kCleanExit);
}

}  // namespace
