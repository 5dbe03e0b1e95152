// Where the preload library is: as built, unless NORV_SIM_PRELOAD names a
// copy (for a build tree that was moved).
#include <cstdlib>

#include "norv_sim_platform.h"

extern "C" const char *norv_sim_preload_path(void) {
    const char *env = std::getenv("NORV_SIM_PRELOAD");
    if (env != nullptr && *env != '\0') return env;
    return NORV_SIM_PRELOAD_PATH;
}
