// SPDX-License-Identifier: BSD-2-Clause
// Where the preload library is. NORV_SIM_PRELOAD names it outright (a moved
// build tree, a copy elsewhere). Otherwise the first that exists of:
//   - beside this program's installation, <bindir>/<path to libdir>: the
//     installed norv_sim_sandbox_run and programs installed with it, also
//     when the package was installed into another prefix or a staging root;
//   - the build tree's copy, for the project's own tests and tools;
//   - the configured install location, for a client program that linked the
//     installed platform library and runs from anywhere.
// With none of them there, the build tree's path (for the error messages).
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "norv_sim_platform.h"

namespace {

bool exists(const std::string &path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

std::string beside_own_installation() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir(self);
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return "";
    dir.resize(slash);
    return dir + "/" NORV_SIM_PRELOAD_BIN_TO_LIB "/" NORV_SIM_PRELOAD_FILE_NAME;
}

std::string find_preload() {
    const std::string installed_here = beside_own_installation();
    if (exists(installed_here)) return installed_here;
    if (exists(NORV_SIM_PRELOAD_PATH)) return NORV_SIM_PRELOAD_PATH;
    if (exists(NORV_SIM_PRELOAD_INSTALL_PATH)) return NORV_SIM_PRELOAD_INSTALL_PATH;
    return NORV_SIM_PRELOAD_PATH;
}

}  // namespace

extern "C" const char *norv_sim_preload_path(void) {
    const char *env = std::getenv("NORV_SIM_PRELOAD");
    if (env != nullptr && *env != '\0') return env;
    static const std::string found = find_preload();
    return found.c_str();
}
