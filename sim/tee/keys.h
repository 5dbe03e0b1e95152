/* SPDX-License-Identifier: BSD-2-Clause */
// Keys of the simulated secure video trusted application. On a board they
// never leave the TEE; here they are simulator settings with fixed defaults
// (sim/tee/README.md), so that tests can make images and content.
#ifndef NORV_SIM_TEE_KEYS_H
#define NORV_SIM_TEE_KEYS_H

#include <cstdint>

#include "aes_ctr.h"

namespace norv_sim_tee::keys {

// Key for firmware images (command 0) and for protected content (command 1).
const uint8_t *firmware();
const uint8_t *content();

// Replaces the defaults from NORV_SIM_TEE_FW_KEY / NORV_SIM_TEE_CONTENT_KEY.
// Called once while the simulator is loaded, before any other thread runs.
void load_from_environment();

// 32 hex digits, either case, nothing else.
bool parse_hex(const char *text, uint8_t key[kAesKeySize]);

}  // namespace norv_sim_tee::keys

#endif
