/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Command 1: decrypt protected content (16-byte IV, then AES-128-CTR
 * ciphertext under the content key) into a buffer of protected memory.
 */
#include "aes_ctr.h"
#include "keys.h"
#include "secure_video_ta.h"

TEE_Result norv_ta_decrypt_bitstream(TEE_Param params[TEE_NUM_PARAMS])
{
	TEE_Param *in = &params[0];
	TEE_Param *out = &params[1];
	TEE_Param *count = &params[2];
	uint8_t iv[NORV_TA_AES_IV_SIZE] = { };
	size_t plain_len = 0;

	if (in->memref.size < NORV_TA_AES_IV_SIZE)
		return TEE_ERROR_BAD_PARAMETERS;
	/* The output lies in secure memory (checked with the types): plaintext never leaves it. */
	plain_len = in->memref.size - NORV_TA_AES_IV_SIZE;
	if (out->memref.size < plain_len) {
		out->memref.size = plain_len; /* what it would take */
		return TEE_ERROR_SHORT_BUFFER;
	}
	TEE_MemMove(iv, in->memref.buffer, sizeof(iv));
	if (norv_ta_aes128_ctr(norv_ta_content_key, iv, (uint8_t *)in->memref.buffer + NORV_TA_AES_IV_SIZE, plain_len,
			       out->memref.buffer) != TEE_SUCCESS)
		return TEE_ERROR_GENERIC;
	out->memref.size = plain_len;
	count->value.a = (uint32_t)plain_len;
	return TEE_SUCCESS;
}
