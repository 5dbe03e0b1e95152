/* SPDX-License-Identifier: BSD-2-Clause */
// The secure video trusted application of ta/, built for the host, as the
// simulated TEE runs it: found by its UUID, one instance per session
// (internal_api/instance.h), entered with the TEE's view of the parameters
// (ta/ta_params.h). The simulator's test controls act here, around the TA's
// entry points: the gate, the rewritten descriptor and the forced count.
// Results and origins are the TEE's (TEE_ORIGIN_*), the values a client sees.
#ifndef NORV_SIM_TEE_TRUSTED_APP_H
#define NORV_SIM_TEE_TRUSTED_APP_H

#include <tee_internal_api.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "ta/ta_params.h"

namespace norv_sim_tee {
namespace internal_api {
class Instance;
}

namespace ta {

class Session {
public:
    // Opens a session of the TA named by `uuid` (ITEM_NOT_FOUND, origin TEE,
    // for any other). `out` is set on success.
    static TEE_Result open(const TEE_UUID &uuid, uint32_t login, TaParams &params, uint32_t *origin,
                           std::unique_ptr<Session> *out);
    ~Session();
    // One command; the TA's answer with its origin (TEE for a dead instance).
    // Commands of one session run one at a time, as OP-TEE runs them.
    TEE_Result invoke(uint32_t cmd, TaParams &params, uint32_t *origin);

private:
    Session();
    std::mutex mu_;
    std::unique_ptr<internal_api::Instance> instance_;
};

}  // namespace ta
}  // namespace norv_sim_tee

#endif
