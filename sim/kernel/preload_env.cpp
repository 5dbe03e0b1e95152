// SPDX-License-Identifier: BSD-2-Clause
// Environment that puts the preload into a process (see preload_env.h).
#include "preload_env.h"

#include "norv_sim_platform.h"

namespace norv_sim {

std::string ld_preload_with_preload(const char *current) {
    std::string preload = norv_sim_preload_path();
    if (current == nullptr || *current == '\0') return preload;
    // ld.so takes spaces and colons as separators.
    std::string list = std::string(" ") + current + " ";
    for (char &c : list)
        if (c == ':') c = ' ';
    if (list.find(" " + preload + " ") != std::string::npos) return current;
    return preload + ":" + current;
}

std::string asan_options_for_preload(const char *current) {
    const std::string opt = "verify_asan_link_order=0";
    if (current == nullptr || *current == '\0') return opt;
    std::string s = current;
    if (s.find(opt) != std::string::npos) return s;
    return s + ":" + opt;
}

}  // namespace norv_sim
