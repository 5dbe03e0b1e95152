// SPDX-License-Identifier: BSD-2-Clause
// Firmware files under the sandbox's /lib/firmware.
#include <cerrno>
#include <string>

#include "fs_util.h"
#include "norv_sim_platform.h"

namespace {

// Names stay below /lib/firmware: relative, without "." or ".." parts.
bool plain_relative(const std::string &name) {
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    // The bound includes name.size() so that a trailing slash is caught: for "a/" the second pass
    // starts at 2, finds an empty part and refuses the name.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int norv_sim_firmware_install(const char *name, const void *data, size_t len) {
    // The null test must come before plain_relative, which builds a std::string from `name`. Null
    // data with length 0 is accepted and gives an empty file.
    if (name == nullptr || (data == nullptr && len != 0) || !plain_relative(name)) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = std::string(NORV_SIM_FIRMWARE_DIR "/") + name;
    if (!norv_sim::make_dirs(norv_sim::parent_of(path))) return -1;
    return norv_sim::write_file(path, data, len) ? 0 : -1;
}
