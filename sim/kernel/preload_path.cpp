// SPDX-License-Identifier: BSD-2-Clause
// Where the preload library is: NORV_SIM_PRELOAD names it outright (a moved
// build tree, a copy elsewhere); otherwise the build tree's copy, which is
// the only one (the simulated platform is never installed).
#include <cstdlib>

#include "norv_sim_platform.h"

extern "C" const char *norv_sim_preload_path(void) {
    const char *env = std::getenv("NORV_SIM_PRELOAD");
    if (env != nullptr && *env != '\0') return env;
    return NORV_SIM_PRELOAD_PATH;
}
