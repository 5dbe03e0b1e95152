/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The protocol of the secure video trusted application: what the client
 * library, the daemon, the bring-up tool and the trusted application itself
 * (ta/) agree on. Plain C without TEE Client API or TA dev kit types, so that
 * both sides include it unchanged; installed beside norv_secvid_ca.h, which
 * includes it.
 */
#ifndef NORV_SECVID_TA_PROTOCOL_H
#define NORV_SECVID_TA_PROTOCOL_H

/*
 * The trusted application's UUID, as an initialiser of a TEEC_UUID or a
 * TEE_UUID (the same four fields), and as text. tee-supplicant loads it from
 * <load path>/optee_armtz/ under NORV_SECVID_TA_FILE_NAME.
 */
#define NORV_SECVID_TA_UUID \
    { 0xce3961c8u, 0x1500u, 0x4ab9u, { 0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a } }
#define NORV_SECVID_TA_UUID_STRING "ce3961c8-1500-4ab9-a2b0-d7440c83816a"
#define NORV_SECVID_TA_FILE_NAME NORV_SECVID_TA_UUID_STRING ".ta"

/* Command ids. */
#define NORV_SECVID_CMD_LOAD_FW 0u
#define NORV_SECVID_CMD_DECRYPT_BITSTREAM 1u
#define NORV_SECVID_CMD_INIT_VPU_HW 2u
#define NORV_SECVID_CMD_DUMP_DATA 3u

/*
 * Parameter types, four nibbles with parameter 0 lowest. The client sends
 * the TEE Client API's kinds (temporary references 5/6, partial ones 0xD/0xE,
 * value output 2); the trusted application sees each reference as a plain
 * memref of its direction (5 input, 6 output), the partial bit (8) cleared.
 */
#define NORV_SECVID_PARAM_TYPES(p0, p1, p2, p3) ((p0) | (p1) << 4 | (p2) << 8 | (p3) << 12)
#define NORV_SECVID_PARAM_NONE 0x0u
#define NORV_SECVID_PARAM_VALUE_OUTPUT 0x2u
#define NORV_SECVID_PARAM_MEMREF_INPUT 0x5u  /* also the client's temporary input */
#define NORV_SECVID_PARAM_MEMREF_OUTPUT 0x6u /* also the client's temporary output */
#define NORV_SECVID_PARAM_PARTIAL 0x8u       /* client side: a partial reference of a registration */

/* Command 0: firmware image in; the secure firmware buffer and the descriptor out. */
#define NORV_SECVID_TA_LOAD_FW_PARAM_TYPES                                                    \
    NORV_SECVID_PARAM_TYPES(NORV_SECVID_PARAM_MEMREF_INPUT, NORV_SECVID_PARAM_MEMREF_OUTPUT, \
                            NORV_SECVID_PARAM_MEMREF_OUTPUT, NORV_SECVID_PARAM_NONE)
#define NORV_SECVID_CMD_LOAD_FW_PARAM_TYPES                                                   \
    NORV_SECVID_PARAM_TYPES(NORV_SECVID_PARAM_MEMREF_INPUT,                                   \
                            NORV_SECVID_PARAM_PARTIAL | NORV_SECVID_PARAM_MEMREF_OUTPUT,      \
                            NORV_SECVID_PARAM_MEMREF_OUTPUT, NORV_SECVID_PARAM_NONE)
/* Command 1: IV and ciphertext in; the protected output buffer out; value a: bytes written. */
#define NORV_SECVID_TA_DECRYPT_BITSTREAM_PARAM_TYPES                                          \
    NORV_SECVID_PARAM_TYPES(NORV_SECVID_PARAM_MEMREF_INPUT, NORV_SECVID_PARAM_MEMREF_OUTPUT, \
                            NORV_SECVID_PARAM_VALUE_OUTPUT, NORV_SECVID_PARAM_NONE)
#define NORV_SECVID_CMD_DECRYPT_BITSTREAM_PARAM_TYPES                                         \
    NORV_SECVID_PARAM_TYPES(NORV_SECVID_PARAM_MEMREF_INPUT,                                   \
                            NORV_SECVID_PARAM_PARTIAL | NORV_SECVID_PARAM_MEMREF_OUTPUT,      \
                            NORV_SECVID_PARAM_VALUE_OUTPUT, NORV_SECVID_PARAM_NONE)
/* Command 2: no parameters. */
#define NORV_SECVID_TA_INIT_VPU_HW_PARAM_TYPES 0x0u
#define NORV_SECVID_CMD_INIT_VPU_HW_PARAM_TYPES 0x0u
/* Command 3: the protected frame buffer in; the caller's memory out; value a: bytes copied. */
#define NORV_SECVID_TA_DUMP_DATA_PARAM_TYPES                                                  \
    NORV_SECVID_PARAM_TYPES(NORV_SECVID_PARAM_MEMREF_INPUT, NORV_SECVID_PARAM_MEMREF_OUTPUT, \
                            NORV_SECVID_PARAM_VALUE_OUTPUT, NORV_SECVID_PARAM_NONE)
#define NORV_SECVID_CMD_DUMP_DATA_PARAM_TYPES                                                 \
    NORV_SECVID_PARAM_TYPES(NORV_SECVID_PARAM_PARTIAL | NORV_SECVID_PARAM_MEMREF_INPUT,       \
                            NORV_SECVID_PARAM_MEMREF_OUTPUT, NORV_SECVID_PARAM_VALUE_OUTPUT,  \
                            NORV_SECVID_PARAM_NONE)

/*
 * The firmware descriptor (norv_secvid_fw_desc) on the wire: 96 bytes,
 * native byte order, fields at these offsets.
 */
#define NORV_SECVID_FW_DESC_SIZE 96u
#define NORV_SECVID_FW_DESC_NAME_OFFSET 0u       /* char[64] */
#define NORV_SECVID_FW_DESC_NAME_SIZE 64u
#define NORV_SECVID_FW_DESC_NUM_CORES_OFFSET 64u /* int32 */
#define NORV_SECVID_FW_DESC_FD_OFFSET 68u        /* int32 */
#define NORV_SECVID_FW_DESC_SIZE_OFFSET 72u      /* uint64 */
#define NORV_SECVID_FW_DESC_L2PAGES_OFFSET 80u   /* uint64, out */
#define NORV_SECVID_FW_DESC_MAJOR_OFFSET 88u     /* uint32, out */
#define NORV_SECVID_FW_DESC_MINOR_OFFSET 92u     /* uint32, out */

/* Size that the secure firmware buffer must have: 4 MiB. */
#define NORV_SECVID_FW_BUFFER_SIZE 0x400000u

/* The largest firmware image file that NORV_SECVID_CMD_LOAD_FW reads: 1 MiB. */
#define NORV_SECVID_FW_MAX_IMAGE_SIZE 0x100000u

#endif /* NORV_SECVID_TA_PROTOCOL_H */
