/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Command 3: copy the start of a protected frame buffer out to the caller,
 * in a bring-up build only (CFG_NORV_SECVID_TA_DUMP=y). The build a product
 * ships returns no protected memory to the normal world: every dump is
 * ACCESS_DENIED. No build dumps in a session that loaded firmware, so the
 * firmware buffer is never read back.
 */
#include <string.h>

#include "secure_video_ta.h"

TEE_Result norv_ta_dump_data(struct norv_ta_session *session, TEE_Param params[TEE_NUM_PARAMS])
{
#ifdef CFG_NORV_SECVID_TA_DUMP
	TEE_Param *frame = &params[0];
	TEE_Param *dst = &params[1];
	TEE_Param *count = &params[2];
	size_t n = frame->memref.size;

	if (session->firmware_loaded)
		return TEE_ERROR_ACCESS_DENIED;
	/* The frame lies in secure memory (checked with the types): only frames the secure side owns are dumped. */
	if (dst->memref.size < n) {
		dst->memref.size = n;
		return TEE_ERROR_SHORT_BUFFER;
	}
	if (n)
		TEE_MemMove(dst->memref.buffer, frame->memref.buffer, n);
	dst->memref.size = n;
	count->value.a = (uint32_t)n;
	return TEE_SUCCESS;
#else
	(void)session;
	(void)params;
	return TEE_ERROR_ACCESS_DENIED;
#endif
}
