/* SPDX-License-Identifier: BSD-2-Clause */
/* HMAC-SHA256 through the TEE internal API's MAC operations. */
#ifndef NORV_TA_FW_MAC_H
#define NORV_TA_FW_MAC_H

#include <stddef.h>
#include <stdint.h>
#include <tee_internal_api.h>

#define NORV_TA_HMAC_SHA256_SIZE 32

/*
 * Checks `mac` (NORV_TA_HMAC_SHA256_SIZE bytes) against HMAC-SHA256 under
 * `key` of `head` followed by `body`. TEE_SUCCESS when they match,
 * TEE_ERROR_MAC_INVALID when not, another result when the TEE cannot tell.
 */
TEE_Result norv_ta_hmac_sha256_check(const uint8_t *key, size_t key_len, const void *head, size_t head_len,
				     const void *body, size_t body_len, const uint8_t mac[NORV_TA_HMAC_SHA256_SIZE]);

#endif
