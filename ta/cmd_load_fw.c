/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Command 0: decrypt a firmware image into the secure firmware buffer and
 * report where it lies in the 96-byte descriptor.
 */
#include <string.h>

#include "aes_ctr.h"
#include "fw_image.h"
#include "keys.h"
#include "secure_video_ta.h"

#define DESC_SIZE 96
#define FW_BUFFER_SIZE 0x400000
#define L2PAGES_OFFSET 80 /* u64 */
#define MAJOR_OFFSET 88	  /* u32 */
#define MINOR_OFFSET 92	  /* u32 */
#define PAGE_SIZE_4K 4096

TEE_Result norv_ta_load_fw(TEE_Param params[TEE_NUM_PARAMS])
{
	TEE_Param *image = &params[0];
	TEE_Param *secure = &params[1];
	TEE_Param *desc = &params[2];
	uint8_t header[NORV_TA_FW_HEADER_SIZE] = { };
	struct norv_ta_fw_header fw = { };
	uint64_t l2pages = 0;
	uint32_t major = 0;
	uint32_t minor = 0;

	if (desc->memref.size != DESC_SIZE || secure->memref.size != FW_BUFFER_SIZE)
		return TEE_ERROR_BAD_PARAMETERS;
	if (image->memref.size >= NORV_TA_FW_HEADER_SIZE)
		memcpy(header, image->memref.buffer, NORV_TA_FW_HEADER_SIZE);
	if (!norv_ta_parse_fw_header(header, image->memref.size, &fw) || fw.payload_len > secure->memref.size)
		return TEE_ERROR_BAD_FORMAT;

	if (norv_ta_aes128_ctr(norv_ta_firmware_key, fw.iv, (uint8_t *)image->memref.buffer + NORV_TA_FW_HEADER_SIZE,
			       fw.payload_len, secure->memref.buffer) != TEE_SUCCESS)
		return TEE_ERROR_GENERIC;
	secure->memref.size = fw.payload_len;

	/* l2pages: the number of 4 KiB pages that the firmware occupies. */
	l2pages = (fw.payload_len + PAGE_SIZE_4K - 1) / PAGE_SIZE_4K;
	major = fw.major;
	minor = fw.minor;
	memcpy((uint8_t *)desc->memref.buffer + L2PAGES_OFFSET, &l2pages, sizeof(l2pages));
	memcpy((uint8_t *)desc->memref.buffer + MAJOR_OFFSET, &major, sizeof(major));
	memcpy((uint8_t *)desc->memref.buffer + MINOR_OFFSET, &minor, sizeof(minor));
	return TEE_SUCCESS;
}
