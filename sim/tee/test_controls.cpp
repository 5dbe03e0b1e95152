// SPDX-License-Identifier: BSD-2-Clause
// The test-control API of norv_sim_tee.h.
#include "norv_sim_tee.h"

#include <cstdio>
#include <cstring>

#include "fault_injection.h"
#include "sim_state.h"
#include "ta_builds.h"
#include "trace.h"

extern "C" {
#include "keys.h"  // ta/keys.h
}

using namespace norv_sim_tee;

// Lets a test steer and observe the simulator through plain C calls. The controls leave failure
// rules, a forced value, a session cost or a build choice in shared state for later calls to meet,
// and the observers copy out the trace, the counts and the keys. Fields of State are accessed
// under its mutex, except the session cost, which is stored atomically.
extern "C" const char *norv_sim_tee_trace(void) {
    // A copy per thread: valid until this thread asks again.
    thread_local std::string copy;
    copy = trace::snapshot();
    return copy.c_str();
}

extern "C" void norv_sim_tee_trace_clear(void) { trace::clear(); }

extern "C" void norv_sim_tee_fail(const char *call, int64_t cmd, uint32_t result, uint32_t origin, int times) {
    FailRule rule;
    if (!call_from_name(call, &rule.call)) {
        std::fprintf(stderr, "norv_sim_tee: no call \"%s\" to fail\n", call ? call : "(null)");
        return;
    }
    // Every negative command folds to -1, so -7 and -1 make the same rule; times is treated alike.
    rule.cmd = cmd < 0 ? -1 : cmd;
    rule.result = result;
    rule.origin = origin;
    rule.times = times < 0 ? -1 : times;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.fail.add(rule);
}

extern "C" int norv_sim_tee_fail_rules(const char *rules) {
    std::vector<FailRule> parsed;
    // The whole text is parsed before the first rule is added, so a parse failure adds none of
    // them.
    if (!parse_fail_rules(rules, &parsed)) return -1;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (const FailRule &r : parsed) s.fail.add(r);
    return 0;
}

extern "C" void norv_sim_tee_fail_clear(void) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.fail.clear();
}

extern "C" void norv_sim_tee_force_value_a(uint32_t a, int times) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Value and count change under one lock, so a reader that holds it cannot pair the new value
    // with the old count.
    s.forced_value_a = a;
    s.forced_times = times < 0 ? -1 : times;
}

extern "C" void norv_sim_tee_set_open_session_cost_us(uint32_t us) { state().open_session_cost_us.store(us); }

extern "C" void norv_sim_tee_install_ta(norv_sim_tee_ta_build build) {
    // Any value other than NORV_SIM_TEE_TA_BRINGUP selects the product build.
    ta::install(build == NORV_SIM_TEE_TA_BRINGUP ? ta::Build::Bringup : ta::Build::Product);
}

extern "C" void norv_sim_tee_get_counts(norv_sim_tee_counts *out) {
    if (out == nullptr) return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    out->contexts = live_contexts(s);
    out->sessions = static_cast<uint32_t>(s.sessions.size());
    out->shms = live_shms(s);
    out->faults = s.faults.load();
}

extern "C" void norv_sim_tee_firmware_key(uint8_t key[16]) {
    // The length comes from the key array, because the [16] of the parameter is not enforced by
    // the language.
    if (key != nullptr) std::memcpy(key, norv_ta_firmware_key, sizeof norv_ta_firmware_key);
}

extern "C" void norv_sim_tee_content_key(uint8_t key[16]) {
    if (key != nullptr) std::memcpy(key, norv_ta_content_key, sizeof norv_ta_content_key);
}
