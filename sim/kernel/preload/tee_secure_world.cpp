// SPDX-License-Identifier: BSD-2-Clause
#include "tee_secure_world.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norv_sim {
namespace preload {
namespace {

// Opens the simulated secure world's library on the first request and hands out the interface
// table it provides. pthread_once makes concurrent first callers wait until load() has finished.
// If a step in load() fails, g_world stays null, and later calls return that null without trying
// again.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
const norv_sim_tee_world *g_world = nullptr;

void load() {
    char path[PATH_MAX];
    const char *env = std::getenv("NORV_SIM_TEE_WORLD");
    if (env != nullptr && *env != '\0') {
        std::snprintf(path, sizeof path, "%s", env);
    } else {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void *>(&tee_world), &self) == 0 || self.dli_fname == nullptr) return;
        const char *slash = std::strrchr(self.dli_fname, '/');
        // Length of the directory part: "/opt/lib/x.so" has its last slash at index 8, so
        // "/opt/lib" is printed. Without a slash the 1 covers the "." used instead.
        const int dirlen = slash ? static_cast<int>(slash - self.dli_fname) : 1;
        std::snprintf(path, sizeof path, "%.*s/%s", dirlen, slash ? self.dli_fname : ".",
                      NORV_SIM_TEE_WORLD_FILE_NAME);
    }
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    using GetFn = const norv_sim_tee_world *(*)();
    GetFn get = h ? reinterpret_cast<GetFn>(dlsym(h, "norv_sim_tee_world_get")) : nullptr;
    const norv_sim_tee_world *w = get ? get() : nullptr;
    if (w == nullptr || w->version != NORV_SIM_TEE_WORLD_VERSION) {
        std::fprintf(stderr, "norv_sim_preload: no simulated secure world in %s: %s\n", path,
                     h ? "wrong version" : dlerror());
        return;
    }
    g_world = w;
}

}  // namespace

const norv_sim_tee_world *tee_world() {
    pthread_once(&g_once, load);
    return g_world;
}

}  // namespace preload
}  // namespace norv_sim
