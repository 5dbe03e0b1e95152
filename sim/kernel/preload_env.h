/* SPDX-License-Identifier: BSD-2-Clause */
// Environment that puts the preload into a process.
#ifndef NORV_SIM_PRELOAD_ENV_H
#define NORV_SIM_PRELOAD_ENV_H

#include <string>

namespace norv_sim {

// LD_PRELOAD with the preload first (`current` may be null).
std::string ld_preload_with_preload(const char *current);
// ASAN_OPTIONS that let libasan come after the preload.
std::string asan_options_for_preload(const char *current);

}  // namespace norv_sim

#endif
