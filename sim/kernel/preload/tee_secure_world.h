/* SPDX-License-Identifier: BSD-2-Clause */
// The simulated secure world behind the TEE driver (sim/tee's
// libnorv_sim_tee_world.so), loaded on first use.
#ifndef NORV_SIM_PRELOAD_TEE_SECURE_WORLD_H
#define NORV_SIM_PRELOAD_TEE_SECURE_WORLD_H

#include "norv_sim_tee_world.h"

namespace norv_sim {
namespace preload {

// Loads NORV_SIM_TEE_WORLD, or the library of that name beside the preload.
// nullptr (with a line on stderr, once) when it cannot be loaded.
const norv_sim_tee_world *tee_world();

}  // namespace preload
}  // namespace norv_sim

#endif
