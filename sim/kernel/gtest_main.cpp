// main() of test programs that run on the simulated platform: the program
// re-executes itself with the preload when it was started without it (by
// hand, or by ctest), enters the sandbox and runs its tests.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norv_sim_platform.h"
#include "norv_sim_emulator.h"
#include "preload_env.h"

namespace {

constexpr char kReexecEnv[] = "NORV_SIM_REEXEC";

bool preload_loaded() {
    void *h = dlopen(norv_sim_preload_path(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (!preload_loaded()) {
        if (std::getenv(kReexecEnv) != nullptr) {
            std::fprintf(stderr, "%s: %s is not loaded even after a re-exec with LD_PRELOAD=%s\n", argv[0],
                         norv_sim_preload_path(), std::getenv("LD_PRELOAD"));
            return 2;
        }
        const std::string preload = norv_sim::ld_preload_with_preload(std::getenv("LD_PRELOAD"));
        const std::string asan = norv_sim::asan_options_for_preload(std::getenv("ASAN_OPTIONS"));
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        setenv(kReexecEnv, "1", 1);
        if (norv_sim::emulator_command().empty()) {
            execv("/proc/self/exe", argv);
        } else {
            // Under qemu-user the target program is exec'd behind the
            // emulator again (no binfmt_misc).
            char self[4096];
            ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            if (n > 0) {
                self[n] = '\0';
                std::vector<std::string> words(argv, argv + argc);
                words = norv_sim::command_for(self, words);
                std::vector<char *> args;
                for (std::string &w : words) args.push_back(&w[0]);
                args.push_back(nullptr);
                execvp(args[0], args.data());
            }
        }
        std::fprintf(stderr, "%s: re-exec with the preload failed: %s\n", argv[0], std::strerror(errno));
        return 2;
    }
    unsetenv(kReexecEnv);
    if (norv_sim_sandbox_enter() != 0) {
        std::fprintf(stderr, "%s: cannot enter the simulated platform's sandbox; these tests need user namespaces\n",
                     argv[0]);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
