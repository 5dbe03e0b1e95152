/* SPDX-License-Identifier: BSD-2-Clause */
// Operation parameters between the client's TEEC_Operation and the trusted
// application: the library's own checks, the TEE's view of each parameter,
// and the results written back. One entry per parameter kind, chosen by the
// type nibble.
#ifndef NORV_SIM_TEE_TEEC_PARAMS_H
#define NORV_SIM_TEE_TEEC_PARAMS_H

#include <tee_client_api.h>

#include <string>

#include "sim_state.h"
#include "ta/ta_params.h"

namespace norv_sim_tee {

// Checks the library makes before anything reaches the driver: the type
// nibbles, temporary buffers, and partial and whole references against the
// parent's public `size` and `flags`. A null operation passes (all NONE).
// A reference without a parent, which OP-TEE's library dereferences (a crash
// on a board), is refused and recorded in `faults` as "<call>=<call_id> p<i>
// null parent".
TEEC_Result check_operation(const TEEC_Operation *op, const char *call, uint32_t call_id, CallFaults *faults);

// The driver's part, with the state lock held: every registered reference must
// name a live registration of context `ctx` and lie within it. Misuse of a
// released registration is recorded in `faults`, naming the call as
// "<call>=<call_id>" (e.g. "invoke session=3"). On success `params` holds the
// kernel's parameter types, the registrations and ranges.
TEEC_Result bind_registrations(State &s, uint32_t ctx, const char *call, uint32_t call_id,
                               const TEEC_Operation *op, TaParams *params, CallFaults *faults);

// Copies values (outputs included, as OP-TEE's library passes them in),
// temporary references and references on registered or allocated memory
// (every direction: the TEE works on a shadow copy filled with the caller's
// bytes) into `params` (after bind).
void copy_in(const TEEC_Operation *op, TaParams *params);

// Writes the trusted application's answers back, also after a refusal:
// output values, output sizes, and MIN(answered, size) bytes of each
// temporary output and each output on registered or allocated memory.
void copy_out(TEEC_Operation *op, const TaParams &params);

// " p0=... p1=... p2=... p3=..." as the trace shows an operation.
std::string describe_params(const TEEC_Operation *op);

}  // namespace norv_sim_tee

#endif
