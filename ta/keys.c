/* SPDX-License-Identifier: BSD-2-Clause */
#include "keys.h"

/*
 * TEST KEYS, not secrets: the simulator's documented defaults (sim/tee/keys.cpp,
 * sim/tee/README.md), ASCII "norv-sim-fw-key!" and "norv-sim-content", so that
 * images and content made by the simulator's tools decrypt here. A product
 * replaces them with keys provisioned to its own secure storage or fuses.
 */
const uint8_t norv_ta_firmware_key[NORV_TA_AES_KEY_SIZE] = {
	0x6e, 0x6f, 0x72, 0x76, 0x2d, 0x73, 0x69, 0x6d, 0x2d, 0x66, 0x77, 0x2d, 0x6b, 0x65, 0x79, 0x21,
};
const uint8_t norv_ta_content_key[NORV_TA_AES_KEY_SIZE] = {
	0x6e, 0x6f, 0x72, 0x76, 0x2d, 0x73, 0x69, 0x6d, 0x2d, 0x63, 0x6f, 0x6e, 0x74, 0x65, 0x6e, 0x74,
};
