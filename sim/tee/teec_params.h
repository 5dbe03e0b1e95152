// Operation parameters between the client's TEEC_Operation and the trusted
// application: the library's own checks, the TEE's view of each parameter,
// and the results written back. One entry per parameter kind, chosen by the
// type nibble.
#ifndef NORV_SIM_TEE_TEEC_PARAMS_H
#define NORV_SIM_TEE_TEEC_PARAMS_H

#include <tee_client_api.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sim_state.h"

namespace norv_sim_tee {

// What the trusted application sees of one parameter. Temporary references
// are copies (as the real TEE works on shared-memory bounce buffers);
// registered ones name the registration and the referenced range.
struct TaParam {
    uint32_t type = TEEC_NONE;  // the client's nibble
    TEEC_Value value{};
    std::vector<uint8_t> tmp;
    std::shared_ptr<const Registration> reg;
    uint64_t offset = 0;
    uint64_t size = 0;  // in: the reference's size; out: the answer
};
using TaParams = std::array<TaParam, TEEC_CONFIG_PAYLOAD_REF_COUNT>;

// Checks the library makes before anything reaches the driver: the type
// nibbles, temporary buffers, and partial references against the parent's
// public `size` and `flags`. A null operation passes (all NONE).
TEEC_Result check_operation(const TEEC_Operation *op);

// The driver's part, with the state lock held: every registered reference must
// name a live registration of context `ctx` and lie within it. Misuse of a
// released registration is recorded in `faults`, naming the call as
// "<call>=<call_id>" (e.g. "invoke session=3"). On success `params` holds the
// registrations and ranges.
TEEC_Result bind_registrations(State &s, uint32_t ctx, const char *call, uint32_t call_id,
                               const TEEC_Operation *op, TaParams *params, CallFaults *faults);

// Copies values and temporary inputs into `params` (after bind).
void copy_in(const TEEC_Operation *op, TaParams *params);

// Writes the trusted application's answers back: output values, output
// sizes (also after a refusal), and temporary output contents when they fit.
void copy_out(TEEC_Operation *op, const TaParams &params);

// " p0=... p1=... p2=... p3=..." as the trace shows an operation.
std::string describe_params(const TEEC_Operation *op);

}  // namespace norv_sim_tee

#endif
