/* SPDX-License-Identifier: BSD-2-Clause */
// Injected failures: rules that make the next matching TEEC calls return a
// chosen result and origin instead of reaching the TEE.
#ifndef NORV_SIM_TEE_FAULT_INJECTION_H
#define NORV_SIM_TEE_FAULT_INJECTION_H

#include <cstdint>
#include <vector>

namespace norv_sim_tee {

enum class Call { Initialize, OpenSession, Invoke, Register };

struct FailRule {
    Call call = Call::Invoke;
    int64_t cmd = -1;  // invoke only: command id, -1 any
    uint32_t result = 0;
    uint32_t origin = 0;
    int times = 1;     // -1: every matching call
};

bool call_from_name(const char *name, Call *out);

// "call[/cmd]=result,origin[,times]" separated by ';'. `times` is a count,
// -1, "always" or "once"; it defaults to 1. Numbers take C prefixes (0x...).
// Fills `out` only when the whole text is valid.
bool parse_fail_rules(const char *text, std::vector<FailRule> *out);

// Not locked: the owner (the simulator's state) serialises access.
class FailRules {
public:
    void add(const FailRule &rule);
    void clear() { rules_.clear(); }
    // Consumes one use of the first rule matching the call; false when none.
    bool take(Call call, uint32_t cmd, uint32_t *result, uint32_t *origin);

private:
    std::vector<FailRule> rules_;
};

}  // namespace norv_sim_tee

#endif
