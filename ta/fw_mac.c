/* SPDX-License-Identifier: BSD-2-Clause */
#include "fw_mac.h"

TEE_Result norv_ta_hmac_sha256_check(const uint8_t *key, size_t key_len, const void *head, size_t head_len,
				     const void *body, size_t body_len, const uint8_t mac[NORV_TA_HMAC_SHA256_SIZE])
{
	TEE_OperationHandle op = TEE_HANDLE_NULL;
	TEE_ObjectHandle obj = TEE_HANDLE_NULL;
	TEE_Attribute attr = { };
	TEE_Result res = TEE_SUCCESS;
	uint32_t key_bits = (uint32_t)key_len * 8;

	res = TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, key_bits, &obj);
	if (res)
		return res;
	TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, key_len);
	res = TEE_PopulateTransientObject(obj, &attr, 1);
	if (!res)
		res = TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, key_bits);
	if (!res)
		res = TEE_SetOperationKey(op, obj);
	if (!res) {
		TEE_MACInit(op, NULL, 0);
		TEE_MACUpdate(op, head, head_len);
		res = TEE_MACCompareFinal(op, body, body_len, mac, NORV_TA_HMAC_SHA256_SIZE);
	}
	if (op != TEE_HANDLE_NULL)
		TEE_FreeOperation(op);
	TEE_FreeTransientObject(obj);
	return res;
}
