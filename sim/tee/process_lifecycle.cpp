// SPDX-License-Identifier: BSD-2-Clause
// What the simulator does when a process loads it and when that process
// exits: take the test controls from the environment, and leave the final
// accounting line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fault_injection.h"
#include "sim_state.h"
#include "ta_builds.h"
#include "trace.h"

namespace norv_sim_tee {
namespace {

void load_environment() {
    if (const char *path = std::getenv("NORV_SIM_TEE_TRACE"); path != nullptr && *path != '\0')
        trace::open_file(path);
    if (const char *rules = std::getenv("NORV_SIM_TEE_FAIL"); rules != nullptr) {
        std::vector<FailRule> parsed;
        if (!parse_fail_rules(rules, &parsed)) {
            std::fprintf(stderr, "norv_sim_tee: ignoring malformed NORV_SIM_TEE_FAIL=\"%s\"\n", rules);
        } else {
            State &s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            for (const FailRule &r : parsed) s.fail.add(r);
        }
    }
    if (const char *build = std::getenv("NORV_SIM_TEE_TA"); build != nullptr) {
        ta::Build b = ta::Build::Product;
        if (ta::parse_build(build, &b)) ta::install(b);
        else std::fprintf(stderr, "norv_sim_tee: ignoring NORV_SIM_TEE_TA=\"%s\" (product or bringup)\n", build);
    }
    if (const char *us = std::getenv("NORV_SIM_TEE_OPEN_SESSION_US"); us != nullptr) {
        errno = 0;
        char *end = nullptr;
        const unsigned long v = std::strtoul(us, &end, 10);
        if (errno != 0 || end == us || *end != '\0' || v > UINT32_MAX)
            std::fprintf(stderr, "norv_sim_tee: ignoring malformed NORV_SIM_TEE_OPEN_SESSION_US=\"%s\"\n", us);
        else
            state().open_session_cost_us.store(static_cast<uint32_t>(v));
    }
}

void report_exit() {
    State &s = state();
    uint32_t contexts, sessions, shms;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        contexts = live_contexts(s);
        sessions = static_cast<uint32_t>(s.sessions.size());
        shms = live_shms(s);
    }
    trace::emit(trace::format("exit contexts=%u sessions=%u shms=%u faults=%u", contexts, sessions, shms,
                              s.faults.load()));
}

__attribute__((constructor)) void on_load() { load_environment(); }
// Runs after exit() and the atexit handlers, or when the library is unloaded;
// the state and the trace are never destroyed, so they are still there.
__attribute__((destructor)) void on_unload() { report_exit(); }

}  // namespace
}  // namespace norv_sim_tee
