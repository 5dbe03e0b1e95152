// SPDX-License-Identifier: BSD-2-Clause
// TEE_Panic: the instance dies; the client sees TEE_ERROR_TARGET_DEAD from
// the TEE, now and for every later command of the session.
#include <tee_internal_api.h>

#include <cstdlib>

#include "instance.h"

extern "C" void TEE_Panic(TEE_Result panicCode) {
    norv_sim_tee::internal_api::Instance *i = norv_sim_tee::internal_api::Instance::current();
    if (i == nullptr) std::abort();
    i->panic(panicCode);
}
