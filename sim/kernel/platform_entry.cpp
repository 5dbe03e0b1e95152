// SPDX-License-Identifier: BSD-2-Clause
// Entering the simulated platform from a program's main: the preload library
// must be in place from the dynamic linker on, so a program started without
// it executes itself again with it; then the sandbox.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norv_sim_emulator.h"
#include "norv_sim_platform.h"
#include "preload_env.h"

namespace {

// Set for the re-executed program only: a preload that still did not load
// is reported instead of re-executing for ever.
constexpr char kReexecEnv[] = "NORV_SIM_REEXEC";

bool preload_loaded() {
    void *h = dlopen(norv_sim_preload_path(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

// Returns only when the exec failed.
void reexec_with_preload(int argc, char **argv) {
    setenv("LD_PRELOAD", norv_sim::ld_preload_with_preload(std::getenv("LD_PRELOAD")).c_str(), 1);
    setenv("ASAN_OPTIONS", norv_sim::asan_options_for_preload(std::getenv("ASAN_OPTIONS")).c_str(), 1);
    setenv(kReexecEnv, "1", 1);
    if (norv_sim::emulator_command().empty()) {
        execv("/proc/self/exe", argv);
        return;
    }
    // Under qemu-user the target program is started behind the emulator
    // again (no binfmt_misc).
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::vector<std::string> words = norv_sim::command_for(self, std::vector<std::string>(argv, argv + argc));
    std::vector<char *> args;
    for (std::string &w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
}

}  // namespace

extern "C" int norv_sim_platform_enter(int argc, char **argv) {
    const char *self = argc > 0 && argv[0] != nullptr ? argv[0] : "norv_sim";
    if (!preload_loaded()) {
        if (std::getenv(kReexecEnv) != nullptr) {
            std::fprintf(stderr, "%s: %s is not loaded even after a re-exec with LD_PRELOAD=%s\n", self,
                         norv_sim_preload_path(), std::getenv("LD_PRELOAD"));
            return -1;
        }
        reexec_with_preload(argc, argv);
        std::fprintf(stderr, "%s: re-exec with the preload failed: %s\n", self, std::strerror(errno));
        return -1;
    }
    unsetenv(kReexecEnv);
    if (norv_sim_sandbox_enter() != 0) {
        std::fprintf(stderr, "%s: cannot enter the simulated platform's sandbox (it needs user namespaces)\n", self);
        return -1;
    }
    return 0;
}
