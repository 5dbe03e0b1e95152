/* SPDX-License-Identifier: BSD-2-Clause */
#include "aes_ctr.h"

#include "keys.h"

/* Runs one AES-CTR pass with a transient key object and an operation that live only for this call;
   after each failure the remaining steps are skipped and control falls through to the shared
   cleanup. */
TEE_Result norv_ta_aes128_ctr(const uint8_t *key, const uint8_t iv[NORV_TA_AES_IV_SIZE], const void *src, size_t len,
			      void *dst)
{
	TEE_OperationHandle op = TEE_HANDLE_NULL;
	TEE_ObjectHandle obj = TEE_HANDLE_NULL;
	TEE_Attribute attr = { };
	TEE_Result res = TEE_SUCCESS;
	size_t out_len = len;

	/* An empty input succeeds before anything is allocated. */
	if (!len)
		return TEE_SUCCESS;
	res = TEE_AllocateTransientObject(TEE_TYPE_AES, NORV_TA_AES_KEY_SIZE * 8, &obj);
	if (res)
		return res;
	TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, NORV_TA_AES_KEY_SIZE);
	res = TEE_PopulateTransientObject(obj, &attr, 1);
	if (!res)
		res = TEE_AllocateOperation(&op, TEE_ALG_AES_CTR, TEE_MODE_DECRYPT, NORV_TA_AES_KEY_SIZE * 8);
	if (!res)
		res = TEE_SetOperationKey(op, obj);
	if (!res) {
		TEE_CipherInit(op, iv, NORV_TA_AES_IV_SIZE);
		res = TEE_CipherDoFinal(op, src, len, dst, &out_len);
	}
	/* CTR keeps the length, so a different output size counts as failure. */
	if (!res && out_len != len)
		res = TEE_ERROR_GENERIC;
	if (op != TEE_HANDLE_NULL)
		TEE_FreeOperation(op);
	TEE_FreeTransientObject(obj);
	return res;
}
