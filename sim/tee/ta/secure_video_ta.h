/* SPDX-License-Identifier: BSD-2-Clause */
// The simulated secure video trusted application: session entry and the
// command table. Its commands run on the TEE's view of the parameters.
#ifndef NORV_SIM_TEE_TA_SECURE_VIDEO_TA_H
#define NORV_SIM_TEE_TA_SECURE_VIDEO_TA_H

#include <tee_client_api.h>

#include "ta_params.h"

namespace norv_sim_tee::ta {

// Result of opening a session on `uuid`; `origin` is TEE when no
// application answers, TRUSTED_APP when this one refuses. `param_types`
// are the kernel's attribute nibbles.
TEEC_Result open_session(const TEEC_UUID &uuid, uint32_t login, uint32_t param_types, uint32_t *origin);

// Every result comes from the trusted application (origin TRUSTED_APP).
TEEC_Result invoke(uint32_t cmd, TaParams &params);

// The commands, each after its exact parameter types were checked.
TEEC_Result load_fw(TaParams &params);
TEEC_Result decrypt_bitstream(TaParams &params);
TEEC_Result dump_data(TaParams &params);

}  // namespace norv_sim_tee::ta

#endif
