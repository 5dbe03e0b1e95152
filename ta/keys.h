/* SPDX-License-Identifier: BSD-2-Clause */
/* The application's AES-128 keys. */
#ifndef NORV_TA_KEYS_H
#define NORV_TA_KEYS_H

#include <stdint.h>

#define NORV_TA_AES_KEY_SIZE 16

extern const uint8_t norv_ta_firmware_key[NORV_TA_AES_KEY_SIZE];
extern const uint8_t norv_ta_content_key[NORV_TA_AES_KEY_SIZE];

#endif
