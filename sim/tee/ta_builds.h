/* SPDX-License-Identifier: BSD-2-Clause */
// The two builds of the trusted application of ta/ that the simulated TEE
// carries, of which one is installed, as a board has one .ta file of the
// UUID in /lib/optee_armtz: the product build (the default) and the
// bring-up build (CFG_NORV_SECVID_TA_DUMP=y). A session opened after an
// install runs the build installed; an open session keeps the instance it
// has, as on OP-TEE.
#ifndef NORV_SIM_TEE_TA_BUILDS_H
#define NORV_SIM_TEE_TA_BUILDS_H

#include "internal_api/instance.h"

namespace norv_sim_tee::ta {

enum class Build { Product, Bringup };

void install(Build build);
const internal_api::EntryPoints &installed();
// "product" or "bringup", as NORV_SIM_TEE_TA takes them.
bool parse_build(const char *text, Build *out);

}  // namespace norv_sim_tee::ta

#endif
