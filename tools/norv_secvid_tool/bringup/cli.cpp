// SPDX-License-Identifier: BSD-2-Clause
#include "cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "norv_secvid_ca.h"

namespace bringup {

int fail(int code, const char *command, const char *format, ...)
{
    // The library logs on stdout; flushing it first keeps both streams in the order of events.
    fflush(stdout);
    fprintf(stderr, "norv_secvid_tool: %s: ", command);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    return code;
}

bool parseSize(const std::string &text, uint64_t *out)
{
    // strtoull would quietly turn "-1" into 2^64 - 1.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // Decimal unless it starts with 0x: a leading zero does not make it octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0)
        return false;
    unsigned shift = 0;
    switch (*end) {
    case '\0':
        break;
    case 'k': case 'K': shift = 10; ++end; break;
    case 'm': case 'M': shift = 20; ++end; break;
    case 'g': case 'G': shift = 30; ++end; break;
    default:
        return false;
    }
    if (*end != '\0')
        return false;
    if (shift != 0 && value > (std::numeric_limits<uint64_t>::max() >> shift))
        return false;
    *out = static_cast<uint64_t>(value) << shift;
    return true;
}

bool parseInt(const std::string &text, long long min, long long max, long long *out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long long value = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return false;
    *out = value;
    return true;
}

std::string heapPath(const std::string &heap)
{
    return heap.find('/') == std::string::npos ? NORV_SECVID_HEAP_DIR + heap : heap;
}

const std::string *Args::option(const std::string &name) const
{
    for (const auto &o : options)
        if (o.first == name)
            return &o.second;
    return nullptr;
}

bool Args::flag(const std::string &name) const
{
    for (const auto &f : flags)
        if (f == name)
            return true;
    return false;
}

bool asksForHelp(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return true;
    }
    return false;
}

bool splitArgs(int argc, char **argv, const std::vector<std::string> &declared, const std::vector<std::string> &flags,
               Args *out, std::string *error)
{
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            out->positional.push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        bool isFlag = false;
        for (const auto &f : flags)
            isFlag = isFlag || f == name;
        if (isFlag && equals == std::string::npos) {
            out->flags.push_back(name);
            continue;
        }
        if (isFlag) {
            *error = "option '" + name + "' takes no value";
            return false;
        }
        bool known = false;
        for (const auto &d : declared)
            known = known || d == name;
        if (!known) {
            *error = "unknown option '" + name + "'";
            return false;
        }
        if (equals != std::string::npos) {
            out->options.emplace_back(name, arg.substr(equals + 1));
        } else if (i + 1 < argc) {
            out->options.emplace_back(name, argv[++i]);
        } else {
            *error = "option '" + name + "' needs a value";
            return false;
        }
    }
    return true;
}

}  // namespace bringup
