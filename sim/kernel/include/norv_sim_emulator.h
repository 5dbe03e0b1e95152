/* SPDX-License-Identifier: BSD-2-Clause */
// Running target programs from a test on a build machine of another
// architecture (qemu-user, no binfmt_misc): such a program is started
// through the emulator command that the build used for its tests.
//
// C++ only; library norv_sim_emulator (norv_sim_platform links it). The
// launcher (norv_sim_process_start) and norv_sim_platform_enter use it already;
// a test that starts programs by other means (its own fork and exec, a shell
// or strace in front of a target program) builds the command line with it.
#ifndef NORV_SIM_EMULATOR_H
#define NORV_SIM_EMULATOR_H

#include <string>
#include <vector>

namespace norv_sim {

// The emulator command: NORV_SIM_EMULATOR (words separated by ';'), else the
// build's CMAKE_CROSSCOMPILING_EMULATOR; empty for a native build.
std::vector<std::string> emulator_command();
// `argv` as it must be executed: behind the emulator when `program` is an
// ELF file for this build's architecture and an emulator is set.
std::vector<std::string> command_for(const std::string &program, const std::vector<std::string> &argv);
// With an emulator set: whether `program` is a program of the build machine
// (which cannot load this build's preload). False for a native build.
bool is_build_machine_program(const std::string &program);

}  // namespace norv_sim

#endif
