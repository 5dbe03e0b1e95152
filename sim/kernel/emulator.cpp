// SPDX-License-Identifier: BSD-2-Clause
// Target programs behind the build's emulator (see emulator.h).
#include "norv_sim_emulator.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "norv_sim_build_config.h"
#include "unique_fd.h"

namespace norv_sim {
using norv::UniqueFd;
namespace {

#if defined(__aarch64__)
// Puts an emulator in front of programs built for this process's own machine. The machine field of
// a program's ELF header is compared with the constant compiled in here. With an emulator set, a
// match runs through it; anything else keeps its argv.
constexpr int kOwnMachine = EM_AARCH64;
#elif defined(__x86_64__)
constexpr int kOwnMachine = EM_X86_64;
#elif defined(__arm__)
constexpr int kOwnMachine = EM_ARM;
#else
constexpr int kOwnMachine = -1;
#endif

// e_machine of an ELF file (the same offset in both classes), -1 otherwise.
int elf_machine(const std::string &program) {
    UniqueFd fd(open(program.c_str(), O_RDONLY | O_CLOEXEC));
    Elf64_Ehdr h;
    // The 64-byte read also serves a 32-bit file, whose header is shorter; a file under 64 bytes
    // gives -1.
    if (!fd.valid() || read(fd.get(), &h, sizeof h) != static_cast<ssize_t>(sizeof h) ||
        std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0)
        return -1;
    return h.e_machine;
}

bool built_for_us(const std::string &program) { return elf_machine(program) == kOwnMachine; }

}  // namespace

// A set variable wins even when empty, which turns emulation off. Empty words are dropped, so
// "emu;;-x" gives two.
std::vector<std::string> emulator_command() {
    const char *env = std::getenv("NORV_SIM_EMULATOR");
    const std::string command = env != nullptr ? env : NORV_SIM_BUILD_EMULATOR;
    std::vector<std::string> words;
    size_t start = 0;
    while (start < command.size()) {
        size_t end = command.find(';', start);
        if (end == std::string::npos) end = command.size();
        if (end > start) words.push_back(command.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// With emulator {emu, -x}, program /bin/t and argv {t, a} become {emu, -x, /bin/t, a}: the path
// replaces argv[0].
std::vector<std::string> command_for(const std::string &program, const std::vector<std::string> &argv) {
    std::vector<std::string> emulator = emulator_command();
    if (emulator.empty() || !built_for_us(program)) return argv;
    emulator.push_back(program);
    emulator.insert(emulator.end(), argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    return emulator;
}

bool is_build_machine_program(const std::string &program) {
    if (emulator_command().empty()) return false;
    const int machine = elf_machine(program);
    // A missing file or a script gives -1 and must not count as another machine's program.
    return machine >= 0 && machine != kOwnMachine;
}

}  // namespace norv_sim
