/* SPDX-License-Identifier: BSD-2-Clause */
#include "fw_image.h"

#include <string.h>

/* Decodes the firmware header byte by byte, independent of host byte order and alignment, and
   fills `out` only once all checks have passed. */
static uint16_t get_le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t get_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool norv_ta_parse_fw_header(const uint8_t header[NORV_TA_FW_HEADER_SIZE], size_t image_len,
			     struct norv_ta_fw_header *out)
{
	uint32_t payload_len = 0;

	if (image_len < NORV_TA_FW_HEADER_SIZE || memcmp(header, NORV_TA_FW_MAGIC, 4) != 0 ||
	    get_le32(header + NORV_TA_FW_RESERVED_OFFSET) != 0)
		return false;
	payload_len = get_le32(header + NORV_TA_FW_PAYLOAD_LEN_OFFSET);
	if (payload_len == 0 || image_len - NORV_TA_FW_HEADER_SIZE != payload_len)
		return false;
	out->major = get_le16(header + NORV_TA_FW_MAJOR_OFFSET);
	out->minor = get_le16(header + NORV_TA_FW_MINOR_OFFSET);
	out->payload_len = payload_len;
	memcpy(out->iv, header + NORV_TA_FW_IV_OFFSET, NORV_TA_AES_IV_SIZE);
	return true;
}
