/* SPDX-License-Identifier: BSD-2-Clause */
// The stand-in libteec's entry into the trusted application (trusted_app.h),
// which names no session: the open is checked on a session that closes
// again, and each command runs in a session of its own, so per-session state
// of the TA is seen through the TEE driver only. It goes with the stand-in.
#ifndef NORV_SIM_TEE_TA_SECURE_VIDEO_TA_H
#define NORV_SIM_TEE_TA_SECURE_VIDEO_TA_H

#include <tee_client_api.h>

#include "ta_params.h"

namespace norv_sim_tee::ta {

TEEC_Result open_session(const TEEC_UUID &uuid, uint32_t login, uint32_t param_types, uint32_t *origin);
TEEC_Result invoke(uint32_t cmd, TaParams &params);

}  // namespace norv_sim_tee::ta

#endif
