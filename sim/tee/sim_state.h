/* SPDX-License-Identifier: BSD-2-Clause */
// What the simulated TEE knows across calls: live contexts, sessions and
// registrations, the accounting of misuse, and the test settings. One mutex
// guards it all; trusted application work runs outside it on the
// registrations it took (shared, so a concurrent release cannot close a
// buffer under a running command).
#ifndef NORV_SIM_TEE_SIM_STATE_H
#define NORV_SIM_TEE_SIM_STATE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "unique_fd.h"

namespace norv_sim_tee {

// A registration: a DMA-BUF (TEEC_RegisterSharedMemoryFileDescriptor, `fd`)
// or the client's own or allocated memory (TEEC_RegisterSharedMemory,
// TEEC_AllocateSharedMemory, `mem`).
struct Registration {
    uint32_t id = 0;
    uint32_t ctx = 0;
    norv::UniqueFd fd;  // the simulator's own hold on the buffer
    uint8_t *mem = nullptr;
    std::unique_ptr<uint8_t[]> allocated;  // `mem` of TEEC_AllocateSharedMemory
    uint64_t size = 0;
    uint32_t flags = 0;
    std::string heap;
    bool is_protected = false;
};

struct SessionRecord {
    uint32_t ctx = 0;
};

struct State {
    std::mutex mu;
    // Guarded by mu.
    std::set<uint32_t> contexts;
    std::map<uint32_t, SessionRecord> sessions;
    std::map<uint32_t, std::shared_ptr<const Registration>> shms;
    uint32_t next_context = 1;
    uint32_t next_session = 1;
    uint32_t next_shm = 1;
    // Objects of the simulated TEE driver (contexts: open TEE descriptors;
    // shared memory of every kind); its sessions are in `sessions`.
    uint32_t driver_contexts = 0;
    uint32_t driver_shms = 0;
    FailRules fail;
    uint32_t forced_value_a = 0;
    int forced_times = 0;  // -1: always

    std::atomic<uint32_t> faults{0};
    std::atomic<uint32_t> open_session_cost_us{0};
};

// Never destroyed: the exit line reads it after static destructors ran.
State &state();

// Takes the forced value a of the next decrypt or dump, if one is set.
bool take_forced_value_a(uint32_t *a);

// Live objects, under mu.
uint32_t live_contexts(const State &s);
uint32_t live_shms(const State &s);

// Stands for the time the TEE takes to load and enter the application: a
// busy wait of `us` microseconds.
void spend_open_session_cost(uint32_t us);

// Misuse found during one TEEC call. Counted at once; its "fault" lines go
// to the trace after the call's own line, and to stderr.
class CallFaults {
public:
    void add(const std::string &text);
    // Emits the call's line, then the faults.
    void finish(const std::string &call_line);
    // Emits the faults alone (the call's line is the caller's).
    void emit_faults();

private:
    std::vector<std::string> lines_;
};

}  // namespace norv_sim_tee

#endif
