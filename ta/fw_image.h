/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The firmware image format, all fields little-endian:
 *
 *   offset size  field
 *   0      4     magic "NSFW"
 *   4      2     major version
 *   6      2     minor version
 *   8      4     payload length n, at least 1
 *   12     4     reserved, zero
 *   16     16    IV: the initial AES-128-CTR counter block
 *   32     32    MAC: HMAC-SHA256 under the firmware MAC key of bytes 0 to 31
 *                of the header, then the n bytes of the decrypted payload
 *   64     n     payload: AES-128-CTR ciphertext under the firmware key
 *
 * The image ends exactly with the payload. The MAC covers the plaintext, so
 * an image made under another firmware key fails it as a tampered one does.
 * The packer is sim/tee's norv_sim_fwpack.
 */
#ifndef NORV_TA_FW_IMAGE_H
#define NORV_TA_FW_IMAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "aes_ctr.h"

#define NORV_TA_FW_MAGIC "NSFW"
#define NORV_TA_FW_MAJOR_OFFSET 4
#define NORV_TA_FW_MINOR_OFFSET 6
#define NORV_TA_FW_PAYLOAD_LEN_OFFSET 8
#define NORV_TA_FW_RESERVED_OFFSET 12
#define NORV_TA_FW_IV_OFFSET 16
#define NORV_TA_FW_MAC_OFFSET 32 /* the bytes before it are what the MAC covers of the header */
#define NORV_TA_FW_MAC_SIZE 32
#define NORV_TA_FW_HEADER_SIZE 64

struct norv_ta_fw_header {
	uint16_t major;
	uint16_t minor;
	uint32_t payload_len;
	uint8_t iv[NORV_TA_AES_IV_SIZE];
};

/*
 * Parses the header of an image of image_len bytes from `header` (a copy of
 * its first NORV_TA_FW_HEADER_SIZE bytes in the application's own memory, so
 * that the client cannot change it between check and use). False for
 * anything but a whole, well-formed image.
 */
bool norv_ta_parse_fw_header(const uint8_t header[NORV_TA_FW_HEADER_SIZE], size_t image_len,
			     struct norv_ta_fw_header *out);

#endif
