/* SPDX-License-Identifier: BSD-2-Clause */
/* Properties of the secure video trusted application, read by the TA dev kit. */
#ifndef USER_TA_HEADER_DEFINES_H
#define USER_TA_HEADER_DEFINES_H

#include "norv_secvid_ta_protocol.h"

#define TA_UUID NORV_SECVID_TA_UUID

/* Receives references to protected (secure data path) memory. */
#define TA_FLAGS (TA_FLAG_EXEC_DDR | TA_FLAG_SECURE_DATA_PATH)
#define TA_STACK_SIZE (4 * 1024)
/* The heap holds one firmware payload (below 1 MiB) while it is authenticated. */
#define TA_DATA_SIZE (NORV_SECVID_FW_MAX_IMAGE_SIZE + 64 * 1024)

#define TA_DESCRIPTION "norv secure video"
#define TA_VERSION "1.0"

#endif
