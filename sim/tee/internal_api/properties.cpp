// SPDX-License-Identifier: BSD-2-Clause
// The one property the trusted application reads: its client's identity.
#include <tee_internal_api.h>

#include <cstdlib>
#include <cstring>

#include "instance.h"

extern "C" TEE_Result TEE_GetPropertyAsIdentity(TEE_PropSetHandle propsetOrEnumerator, const char *name,
                                                TEE_Identity *value) {
    norv_sim_tee::internal_api::Instance *i = norv_sim_tee::internal_api::Instance::current();
    if (i == nullptr) std::abort();
    if (name == nullptr || value == nullptr) i->panic(TEE_ERROR_BAD_PARAMETERS);
    if (propsetOrEnumerator != TEE_PROPSET_CURRENT_CLIENT || std::strcmp(name, "gpd.client.identity") != 0)
        return TEE_ERROR_ITEM_NOT_FOUND;
    // Clients of the normal world have the nil UUID for every login but the
    // application ones, which this TEE does not let through.
    *value = TEE_Identity{};
    value->login = i->login();
    return TEE_SUCCESS;
}
