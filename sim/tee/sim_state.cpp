// SPDX-License-Identifier: BSD-2-Clause
#include "sim_state.h"

#include <unistd.h>

#include <chrono>

#include "trace.h"

namespace norv_sim_tee {

// Keeps the simulator's single shared state, built on the first call, and the helpers that work on
// it. Misuse is counted as soon as it is added, but its text waits in the call's own list until
// the call line has been traced. The live counts add the driver's tallies to the container sizes
// without locking, so the caller must already hold the mutex.
State &state() {
    static State *s = new State;
    return *s;
}

bool take_forced_value_a(uint32_t *a) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.forced_times == 0) return false;
    *a = s.forced_value_a;
    // A negative count is never lowered, so the value stays forced; a count of 2 serves two calls
    // and then stops at 0.
    if (s.forced_times > 0) --s.forced_times;
    return true;
}

void CallFaults::add(const std::string &text) {
    state().faults.fetch_add(1);
    lines_.push_back("fault " + text);
}

uint32_t live_contexts(const State &s) { return static_cast<uint32_t>(s.contexts.size()) + s.driver_contexts; }

uint32_t live_shms(const State &s) { return static_cast<uint32_t>(s.shms.size()) + s.driver_shms; }

void spend_open_session_cost(uint32_t us) {
    if (us == 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void CallFaults::finish(const std::string &call_line) {
    trace::emit(call_line);
    emit_faults();
}

void CallFaults::emit_faults() {
    for (const std::string &line : lines_) {
        trace::emit(line);
        const std::string err = "norv_sim_tee: " + line + "\n";
        ssize_t n = ::write(STDERR_FILENO, err.data(), err.size());
        (void)n;
    }
}

}  // namespace norv_sim_tee
