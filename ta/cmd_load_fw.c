/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Command 0: authenticate a firmware image, decrypt it into the secure
 * firmware buffer and report where it lies in the 96-byte descriptor.
 */
#include "aes_ctr.h"
#include "fw_image.h"
#include "fw_mac.h"
#include "keys.h"
#include "norv_secvid_ta_protocol.h"
#include "secure_video_ta.h"

#define PAGE_SIZE_4K 4096

/*
 * Decrypts the payload in the application's own memory and checks the MAC
 * over header and plaintext there, so that nothing reaches the secure buffer
 * before the image proved itself, and the client cannot change the
 * ciphertext between the check and the use.
 */
static TEE_Result decrypt_authentic(const uint8_t header[NORV_TA_FW_HEADER_SIZE], const struct norv_ta_fw_header *fw,
				    const uint8_t *ciphertext, uint8_t *plain)
{
	TEE_Result res = TEE_SUCCESS;

	TEE_MemMove(plain, ciphertext, fw->payload_len);
	if (norv_ta_aes128_ctr(norv_ta_firmware_key, fw->iv, plain, fw->payload_len, plain) != TEE_SUCCESS)
		return TEE_ERROR_GENERIC;
	res = norv_ta_hmac_sha256_check(norv_ta_firmware_mac_key, sizeof(norv_ta_firmware_mac_key), header,
					NORV_TA_FW_MAC_OFFSET, plain, fw->payload_len, header + NORV_TA_FW_MAC_OFFSET);
	if (res == TEE_ERROR_MAC_INVALID)
		return TEE_ERROR_SECURITY; /* tampered, or made under another key */
	return res == TEE_SUCCESS ? TEE_SUCCESS : TEE_ERROR_GENERIC;
}

TEE_Result norv_ta_load_fw(TEE_Param params[TEE_NUM_PARAMS])
{
	TEE_Param *image = &params[0];
	TEE_Param *secure = &params[1];
	TEE_Param *desc = &params[2];
	uint8_t header[NORV_TA_FW_HEADER_SIZE] = { };
	struct norv_ta_fw_header fw = { };
	uint8_t *plain = NULL;
	TEE_Result res = TEE_SUCCESS;
	uint64_t l2pages = 0;
	uint32_t major = 0;
	uint32_t minor = 0;

	if (desc->memref.size != NORV_SECVID_FW_DESC_SIZE || secure->memref.size != NORV_SECVID_FW_BUFFER_SIZE)
		return TEE_ERROR_BAD_PARAMETERS;
	if (image->memref.size >= NORV_TA_FW_HEADER_SIZE)
		TEE_MemMove(header, image->memref.buffer, NORV_TA_FW_HEADER_SIZE);
	if (image->memref.size > NORV_SECVID_FW_MAX_IMAGE_SIZE || !norv_ta_parse_fw_header(header, image->memref.size, &fw) ||
	    fw.payload_len > secure->memref.size)
		return TEE_ERROR_BAD_FORMAT;

	plain = TEE_Malloc(fw.payload_len, TEE_MALLOC_FILL_ZERO);
	if (!plain)
		return TEE_ERROR_OUT_OF_MEMORY;
	res = decrypt_authentic(header, &fw, (const uint8_t *)image->memref.buffer + NORV_TA_FW_HEADER_SIZE, plain);
	if (res == TEE_SUCCESS)
		TEE_MemMove(secure->memref.buffer, plain, fw.payload_len);
	TEE_MemFill(plain, 0, fw.payload_len);
	TEE_Free(plain);
	if (res != TEE_SUCCESS)
		return res;
	secure->memref.size = fw.payload_len;

	/* l2pages: the number of 4 KiB pages that the firmware occupies. */
	l2pages = (fw.payload_len + PAGE_SIZE_4K - 1) / PAGE_SIZE_4K;
	major = fw.major;
	minor = fw.minor;
	TEE_MemMove((uint8_t *)desc->memref.buffer + NORV_SECVID_FW_DESC_L2PAGES_OFFSET, &l2pages, sizeof(l2pages));
	TEE_MemMove((uint8_t *)desc->memref.buffer + NORV_SECVID_FW_DESC_MAJOR_OFFSET, &major, sizeof(major));
	TEE_MemMove((uint8_t *)desc->memref.buffer + NORV_SECVID_FW_DESC_MINOR_OFFSET, &minor, sizeof(minor));
	return TEE_SUCCESS;
}
