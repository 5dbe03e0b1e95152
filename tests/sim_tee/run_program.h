/* SPDX-License-Identifier: BSD-2-Clause */
// Runs a program with extra environment variables and collects its output.
#ifndef NORV_TESTS_SIM_TEE_RUN_PROGRAM_H
#define NORV_TESTS_SIM_TEE_RUN_PROGRAM_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "norv_sim_emulator.h"

// Runs a program to its end: run_program lays the caller's variables over this process's
// environment, sends the child's stdout and stderr to two temporary files, waits, then reads and
// removes them. With files instead of pipes the parent can wait first and read afterwards, as no
// full pipe can block the child. POSIX leaves it to the program to declare environ.
extern char **environ;

namespace sim_tee_test {

struct ProgramResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A fresh path in the test's temporary folder.
inline std::string temp_path(const std::string &name) {
    // An empty TMPDIR counts as unset. The process id keeps concurrent test programs apart, the
    // serial number repeated names within one.
    const char *dir = std::getenv("TMPDIR");
    static int serial = 0;
    return std::string(dir && *dir ? dir : "/tmp") + "/norv_sim_tee_" + std::to_string(getpid()) + "_" +
           std::to_string(serial++) + "_" + name;
}

// `env` entries are "NAME=value"; they replace variables of the same name.
inline ProgramResult run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
    const std::string out_path = temp_path("stdout"), err_path = temp_path("stderr");
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string var(*e);
        bool replaced = false;
        // Compares up to and including the "=", so "PATH=x" replaces PATH but leaves PATHEXT
        // alone.
        for (const std::string &x : env)
            replaced |= var.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced) env_strings.push_back(var);
    }
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<char *> envp, args;
    // These pointers lead into env_strings, and those in args into argv_copy, so neither vector
    // may change before the exec.
    for (std::string &s : env_strings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    // A target program of a cross build runs behind the emulator.
    std::vector<std::string> argv_copy = argv.empty() ? argv : norv_sim::command_for(argv[0], argv);
    for (std::string &s : argv_copy) args.push_back(&s[0]);
    args.push_back(nullptr);

    ProgramResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 means that the redirection failed, 127 that the program did not start. _exit keeps
        // the child from running the parent's exit handlers or flushing its stdio buffers.
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // A failed fork or wait also leaves exit_code at -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

}  // namespace sim_tee_test

#endif
