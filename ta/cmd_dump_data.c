/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Command 3: copy the start of a protected frame buffer out to the caller.
 * Only the bring-up build (CFG_NORV_SECVID_TA_DUMP=y) enters it, and that
 * build loads no firmware (secure_video_ta.c).
 */
#include <string.h>

#include "secure_video_ta.h"

TEE_Result norv_ta_dump_data(TEE_Param params[TEE_NUM_PARAMS])
{
	TEE_Param *frame = &params[0];
	TEE_Param *dst = &params[1];
	TEE_Param *count = &params[2];
	size_t n = frame->memref.size;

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
}
