/* SPDX-License-Identifier: BSD-2-Clause */
/* The application's keys. */
#ifndef NORV_TA_KEYS_H
#define NORV_TA_KEYS_H

#include <stdint.h>

#define NORV_TA_AES_KEY_SIZE 16
#define NORV_TA_MAC_KEY_SIZE 32

/* AES-128 of firmware payloads and of protected content. */
extern const uint8_t norv_ta_firmware_key[NORV_TA_AES_KEY_SIZE];
extern const uint8_t norv_ta_content_key[NORV_TA_AES_KEY_SIZE];
/* HMAC-SHA256 that authenticates a firmware image before it is loaded. */
extern const uint8_t norv_ta_firmware_mac_key[NORV_TA_MAC_KEY_SIZE];

#endif
