/* SPDX-License-Identifier: BSD-2-Clause */
/* AES-128-CTR through the TEE internal API's cipher operations. */
#ifndef NORV_TA_AES_CTR_H
#define NORV_TA_AES_CTR_H

#include <stddef.h>
#include <stdint.h>
#include <tee_internal_api.h>

#define NORV_TA_AES_IV_SIZE 16

/*
 * Decrypts (or encrypts: CTR is symmetric) len bytes of src into dst with
 * the 16-byte key and initial counter block iv (a 128-bit big-endian
 * counter, as OpenSSL's aes-128-ctr). dst must hold len bytes.
 */
TEE_Result norv_ta_aes128_ctr(const uint8_t *key, const uint8_t iv[NORV_TA_AES_IV_SIZE], const void *src, size_t len,
			      void *dst);

#endif
