// SPDX-License-Identifier: BSD-2-Clause
#include "secure_video_ta.h"

#include "../trusted_app.h"
#include "norv_secvid_ta_protocol.h"

namespace norv_sim_tee::ta {

// Adapts callers that use the client API's types to Session, copying the UUID field by field.
// Neither function hands a session back: whatever it opens is destroyed on return, so no TA
// session state carries over between calls.
TEEC_Result open_session(const TEEC_UUID &uuid, uint32_t login, uint32_t param_types, uint32_t *origin) {
    TaParams params;
    // Parameter 0 is the lowest nibble: 0x0065 gives params[0].attr = 5 and params[1].attr = 6.
    for (int i = 0; i < kTaParamCount; ++i) params[i].attr = (param_types >> (4 * i)) & 0xF;
    TEE_UUID u{uuid.timeLow, uuid.timeMid, uuid.timeHiAndVersion, {}};
    for (int i = 0; i < 8; ++i) u.clockSeqAndNode[i] = uuid.clockSeqAndNode[i];
    std::unique_ptr<Session> session;
    return Session::open(u, login, params, origin, &session);
}

TEEC_Result invoke(uint32_t cmd, TaParams &params) {
    TaParams none;
    uint32_t origin = 0;
    const TEE_UUID uuid = NORV_SECVID_TA_UUID;
    std::unique_ptr<Session> session;
    const TEE_Result r = Session::open(uuid, TEE_LOGIN_PUBLIC, none, &origin, &session);
    if (r != TEE_SUCCESS) return r;
    return session->invoke(cmd, params, &origin);
}

}  // namespace norv_sim_tee::ta
