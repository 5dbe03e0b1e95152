/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A trusted application that probes the host's TEE Internal API layer: each
 * command exercises one part of it with the parameters the test gives.
 */
#include <tee_internal_api.h>
#include <tee_internal_api_extensions.h>

#include "probe_ta.h"

/* Runs one small part of the TEE Internal API per command and answers with that part's own result
   code. TA_InvokeCommandEntryPoint picks the part, and the two cryptographic commands have helpers
   of their own. No state passes between commands: the session pointer stays NULL, and what a
   command allocates it frees before returning, unless it panics first. Parameter types are not
   consulted, so the caller must fill the slots that its command reads. */
TEE_Result TA_CreateEntryPoint(void)
{
	return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void)
{
}

TEE_Result TA_OpenSessionEntryPoint(uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS], void **session)
{
	(void)param_types;
	(void)params;
	*session = NULL;
	return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *session)
{
	(void)session;
}

/* params[0]: key (16) || IV (16) || input; params[1]: output, as large. */
static TEE_Result aes_ctr_in_pieces(TEE_Param params[TEE_NUM_PARAMS])
{
	const uint8_t *in = params[0].memref.buffer;
	size_t len = params[0].memref.size - 32;
	uint8_t *out = params[1].memref.buffer;
	TEE_ObjectHandle key = TEE_HANDLE_NULL;
	TEE_OperationHandle op = TEE_HANDLE_NULL;
	TEE_Attribute attr;
	TEE_Result res;
	size_t done = 0;

	res = TEE_AllocateTransientObject(TEE_TYPE_AES, 128, &key);
	if (res)
		return res;
	TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, in, 16);
	res = TEE_PopulateTransientObject(key, &attr, 1);
	if (!res)
		res = TEE_AllocateOperation(&op, TEE_ALG_AES_CTR, TEE_MODE_ENCRYPT, 128);
	if (!res)
		res = TEE_SetOperationKey(op, key);
	if (!res) {
		TEE_CipherInit(op, in + 16, 16);
		/* Pieces of 7 bytes: the counter and the keystream go on across calls. */
		while (!res && len - done > 7) {
			/* Capacity on the way in and bytes written on the way out, so it is set again for each
			   piece. */
			size_t n = 7;

			res = TEE_CipherUpdate(op, in + 32 + done, 7, out + done, &n);
			/* Stopping at 7 or fewer leaves the final call something to do: 1003 bytes take 143
			   updates and leave 2, while 14 take one update and leave 7. */
			done += 7;
		}
		if (!res) {
			size_t n = len - done;

			res = TEE_CipherDoFinal(op, in + 32 + done, len - done, out + done, &n);
		}
	}
	/* Both calls accept a null handle, so every failure after the first allocation can share this
	   exit. */
	TEE_FreeOperation(op);
	TEE_FreeTransientObject(key);
	return res;
}

/* params[0]: key, params[1]: message, params[2]: MAC to compare. */
static TEE_Result hmac_compare(TEE_Param params[TEE_NUM_PARAMS])
{
	TEE_ObjectHandle key = TEE_HANDLE_NULL;
	TEE_OperationHandle op = TEE_HANDLE_NULL;
	TEE_Attribute attr;
	TEE_Result res;
	/* Splits the message between update and final, so the MAC must carry on across calls; 28 bytes
	   go as 14 and 14. */
	size_t half = params[1].memref.size / 2;
	uint32_t bits = (uint32_t)params[0].memref.size * 8;

	/* 192 bits is the smallest HMAC-SHA256 key object. A 4-byte key is 32 bits and gets a 192-bit
	   object, while the attribute keeps its real length. */
	if (bits < 192)
		bits = 192;
	res = TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, bits, &key);
	if (res)
		return res;
	TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, params[0].memref.buffer, params[0].memref.size);
	res = TEE_PopulateTransientObject(key, &attr, 1);
	if (!res)
		res = TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, bits);
	if (!res)
		res = TEE_SetOperationKey(op, key);
	if (!res) {
		TEE_MACInit(op, NULL, 0);
		TEE_MACUpdate(op, params[1].memref.buffer, half);
		res = TEE_MACCompareFinal(op, (uint8_t *)params[1].memref.buffer + half, params[1].memref.size - half,
					  params[2].memref.buffer, params[2].memref.size);
	}
	TEE_FreeOperation(op);
	TEE_FreeTransientObject(key);
	return res;
}

TEE_Result TA_InvokeCommandEntryPoint(void *session, uint32_t cmd, uint32_t param_types,
				      TEE_Param params[TEE_NUM_PARAMS])
{
	void *own = NULL;
	TEE_OperationHandle op = TEE_HANDLE_NULL;
	TEE_Result res;

	(void)session;
	(void)param_types;
	switch (cmd) {
	case PROBE_PANIC:
		/* Does not return, so control never falls into the next case. */
		TEE_Panic(0xBAD);
	case PROBE_PANIC_HOLDING:
		/* The block and the operation are still held at the panic, which leaves their release to
		   the instance. */
		own = TEE_Malloc(4096, TEE_MALLOC_FILL_ZERO);
		if (TEE_AllocateOperation(&op, TEE_ALG_AES_CTR, TEE_MODE_DECRYPT, 128) || !own)
			return TEE_ERROR_OUT_OF_MEMORY;
		TEE_Panic(0xBAD);
	case PROBE_ACCESS:
		return TEE_CheckMemoryAccessRights(params[1].value.a,
						   (uint8_t *)params[0].memref.buffer + params[1].value.b, params[2].value.a);
	case PROBE_ACCESS_OWN_HEAP:
		/* 64 bytes of its heap, from params[1].value.b on, params[2].value.a of them */
		own = TEE_Malloc(64, TEE_MALLOC_FILL_ZERO);
		/* The address may run past the block, as it is only asked about; the answer is kept in res
		   so that the block can be freed first. */
		res = TEE_CheckMemoryAccessRights(params[1].value.a, (uint8_t *)own + params[1].value.b,
						  params[2].value.a);
		TEE_Free(own);
		return res;
	case PROBE_AES_CTR:
		return aes_ctr_in_pieces(params);
	case PROBE_HMAC:
		return hmac_compare(params);
	case PROBE_FREE_FOREIGN:
		/* Expected to panic; the success below is reached only if the free was accepted. */
		TEE_Free(params[0].memref.buffer);
		return TEE_SUCCESS;
	/* PROBE_ALIVE ends here, as does any unknown command number. */
	default:
		return TEE_SUCCESS;
	}
}
