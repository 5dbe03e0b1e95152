// SPDX-License-Identifier: BSD-2-Clause
/*
 * norv_secvid_tool: board bring-up tool for the secure video path.
 *
 * Checks a board in one step (check), and runs, one at a time and from a
 * shell, what the daemon and video clients do through libnorv_secvid_ca: VPU
 * initialisation, a firmware load, a heap allocation, a bitstream decrypt and
 * a frame dump. Uses the library's public interface, and for the checks the
 * TEE Client API and the kernel's interfaces directly.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bringup/cli.h"
#include "bringup/commands.h"

namespace {

using namespace bringup;

struct Command {
    const char *name;
    const char *synopsis;   // arguments, for the usage text and usage errors
    const char *summary;
    std::vector<std::string> options;  // each takes a value
    std::vector<std::string> flags;
    size_t positionals;
    int (*run)(const Args &);
};

const Command kCommands[] = {
    {"check", "[--json]",
     "Check the board in one step, without touching the VPU or the TEE's state:\n"
     "libteec, /dev/tee0 and its driver, tee-supplicant and /dev/teepriv0, a\n"
     "session with the trusted application, the three heaps and the TEE's\n"
     "registration of each heap's buffers, whether the trusted application\n"
     "dumps, the VPU's sysfs attributes and the daemon. One line per check\n"
     "(PASS, FAIL with the remedy, or SKIP); --json prints the same for\n"
     "scripts. On the simulated board it says so. Exit status 0 only when\n"
     "nothing failed.",
     {}, {"--json"}, 0, runCheck},
    {"init-hw", "", "Initialise the VPU hardware through the trusted application.", {}, {}, 0, runInitHw},
    {"load-fw", "<name> [--cores N]",
     "Load /lib/firmware/<name> (a .enc suffix is dropped) into a 4 MiB buffer\n"
     "from /dev/dma_heap/vpu_private; prints fd, l2pages, major and minor.",
     {"--cores"}, {}, 1, runLoadFw},
    {"alloc", "<heap> <size>", "Allocate <size> bytes from a DMA-BUF heap; prints fd, granted size and buffer id.",
     {}, {}, 2, runAlloc},
    {"decrypt", "<in-file> <heap> <out-size> [--dump <out-file>]",
     "Decrypt <in-file> (IV and ciphertext, as the trusted application expects)\n"
     "into a protected buffer of <out-size> bytes from <heap>; prints the\n"
     "decrypted length. --dump writes the decrypted bytes to <out-file> through\n"
     "the trusted application's dump command, in the same session.",
     {"--dump"}, {}, 3, runDecrypt},
    {"dump", "<pid> <fd> <size> <out-file>",
     "Write the first <size> bytes of the frame buffer that process <pid> holds\n"
     "as descriptor <fd> to <out-file> (needs ptrace access to <pid>).",
     {}, {}, 4, runDump},
};

// The summary's lines, each indented by `indent`.
void printIndented(FILE *out, const char *text, const char *indent)
{
    while (*text != '\0') {
        const char *end = strchr(text, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - text) : strlen(text);
        fprintf(out, "%s%.*s\n", indent, static_cast<int>(length), text);
        text += length + (end != nullptr ? 1 : 0);
    }
}

void printCommandUsage(const Command &c)
{
    printf("Usage: norv_secvid_tool %s%s%s\n\n", c.name, *c.synopsis != '\0' ? " " : "", c.synopsis);
    printIndented(stdout, c.summary, "");
    printf("\nExit status: 0 success, 1 %s, 2 usage error.\n",
           strcmp(c.name, "check") == 0 ? "a check failed" : "the operation failed");
}

void printUsage(FILE *out)
{
    fprintf(out, "Usage: norv_secvid_tool <command> [arguments]\n\n"
                 "Bring-up tool for the secure video path (libnorv_secvid_ca).\n"
                 "Start with 'norv_secvid_tool check'.\n\nCommands:\n");
    for (const Command &c : kCommands) {
        fprintf(out, "  %s%s%s\n", c.name, *c.synopsis != '\0' ? " " : "", c.synopsis);
        printIndented(out, c.summary, "      ");
    }
    fprintf(out, "  help, --help, -h\n      Show this text; '<command> --help' shows that command's.\n"
                 "  --version\n      Show the version.\n\n"
                 "<heap> is a heap name (vpu_private, vpu_protected, media_protected) or a\n"
                 "device path. Sizes are bytes, decimal (a leading 0 too) or 0x hexadecimal,\n"
                 "with an optional K, M or G suffix (powers of 1024).\n\n"
                 "The library's own log lines go to standard output, the tool's messages to\n"
                 "standard error.\n\n"
                 "Exit status: 0 success, 1 the operation failed, 2 usage error.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        printUsage(stdout);
        return kExitOk;
    }
    if (name == "--version") {
        printf("norv_secvid_tool %s\n", NORV_SECVID_VERSION);
        return kExitOk;
    }
    for (const Command &c : kCommands) {
        if (name != c.name)
            continue;
        if (asksForHelp(argc - 2, argv + 2)) {
            printCommandUsage(c);
            return kExitOk;
        }
        Args args;
        std::string error;
        if (!splitArgs(argc - 2, argv + 2, c.options, c.flags, &args, &error))
            return fail(kExitUsage, c.name, "%s\nusage: norv_secvid_tool %s %s", error.c_str(), c.name, c.synopsis);
        if (args.positional.size() != c.positionals)
            return fail(kExitUsage, c.name, "expected %zu argument%s, got %zu\nusage: norv_secvid_tool %s %s",
                        c.positionals, c.positionals == 1 ? "" : "s", args.positional.size(), c.name, c.synopsis);
        const int code = c.run(args);
        fflush(stdout);
        return code;
    }
    return fail(kExitUsage, name.c_str(), "unknown command (see 'norv_secvid_tool help')");
}
