/*
 * A process started without the preload passes through here twice: the first pass execs the same
 * binary, the second finds the library listed and enters the sandbox.
 */
#include "platform_entry.h"

#include <norv_sim_platform.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool preloadActive(const char *preload)
{
    const char *current = getenv("LD_PRELOAD");
    return current != nullptr && strstr(current, preload) != nullptr;
}

}  // namespace

void norv_bench_enter_platform(int argc, char **argv)
{
    (void)argc;
    const char *preload = norv_sim_preload_path();
    if (!preloadActive(preload)) {
        // The preload must be in place from the dynamic linker on, so start again with it.
        std::string value = preload;
        // Entries already set stay, behind ours: "a.so" becomes "<preload>:a.so".
        if (const char *current = getenv("LD_PRELOAD"); current != nullptr && *current != '\0')
            value += std::string(":") + current;
        setenv("LD_PRELOAD", value.c_str(), 1);
        // AddressSanitizer would otherwise stop when its runtime is not loaded first; the final 0
        // keeps options the caller set.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
        // Returns only on failure; argv passes unchanged, so the options survive.
        execv("/proc/self/exe", argv);
        perror("norv_bench: re-exec with the preload library");
        exit(2);
    }
    if (!norv_sim_sandbox_active() && norv_sim_sandbox_enter() != 0) {
        fprintf(stderr, "norv_bench: cannot enter the simulated platform's sandbox\n");
        exit(2);
    }
}
