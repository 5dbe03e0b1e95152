/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Command-line conventions of norv_secvid_tool: exit codes, error reporting
 * and the parsers for the arguments that the subcommands share.
 */
#ifndef NORV_SECVID_TOOL_CLI_H
#define NORV_SECVID_TOOL_CLI_H

#include <cstdint>
#include <string>
#include <vector>

namespace bringup {

enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

/* "norv_secvid_tool: <command>: <message>" on stderr; returns `code`. */
int fail(int code, const char *command, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* Byte count: decimal (leading zeros too) or 0x hexadecimal, optional K, M or G suffix (powers of 1024). */
bool parseSize(const std::string &text, uint64_t *out);
/* Decimal integer within [min, max]. */
bool parseInt(const std::string &text, long long min, long long max, long long *out);
/* A heap name (vpu_private) or a device path (/dev/dma_heap/vpu_private). */
std::string heapPath(const std::string &heap);

/*
 * Arguments of one subcommand: positionals in order, the options that it
 * declared, each taking one value ("--name value" or "--name=value"), and
 * the flags it declared (no value).
 */
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;
    const std::string *option(const std::string &name) const;
    bool flag(const std::string &name) const;
};
/* Splits argv; false (with the message in *error) for an undeclared option or flag, or a missing value. */
bool splitArgs(int argc, char **argv, const std::vector<std::string> &options, const std::vector<std::string> &flags,
               Args *out, std::string *error);
/* Whether -h or --help is among the arguments. */
bool asksForHelp(int argc, char **argv);

}  // namespace bringup

#endif
