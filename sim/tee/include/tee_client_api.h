/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * TEE Client API (GlobalPlatform) as provided by the simulated TEE.
 *
 * Written for the simulator from the published API: the public fields and
 * constants match OP-TEE's libteec, and every type has the size, alignment
 * and field offsets of OP-TEE's client 4.x (libteec.so.2) on LP64, pinned by
 * the assertions at the end. The `imp` members are the simulator's own,
 * padded to OP-TEE's sizes. Code outside sim/ must use only the public
 * fields, so that it builds unchanged against OP-TEE's real header.
 */
#ifndef TEE_CLIENT_API_H
#define TEE_CLIENT_API_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEEC_CONFIG_PAYLOAD_REF_COUNT 4
/* No limit of its own on one shared memory block (as OP-TEE's). */
#define TEEC_CONFIG_SHAREDMEM_MAX_SIZE ULONG_MAX

#define TEEC_SUCCESS 0x00000000
#define TEEC_ERROR_GENERIC 0xFFFF0000
#define TEEC_ERROR_ACCESS_DENIED 0xFFFF0001
#define TEEC_ERROR_CANCEL 0xFFFF0002
#define TEEC_ERROR_ACCESS_CONFLICT 0xFFFF0003
#define TEEC_ERROR_EXCESS_DATA 0xFFFF0004
#define TEEC_ERROR_BAD_FORMAT 0xFFFF0005
#define TEEC_ERROR_BAD_PARAMETERS 0xFFFF0006
#define TEEC_ERROR_BAD_STATE 0xFFFF0007
#define TEEC_ERROR_ITEM_NOT_FOUND 0xFFFF0008
#define TEEC_ERROR_NOT_IMPLEMENTED 0xFFFF0009
#define TEEC_ERROR_NOT_SUPPORTED 0xFFFF000A
#define TEEC_ERROR_NO_DATA 0xFFFF000B
#define TEEC_ERROR_OUT_OF_MEMORY 0xFFFF000C
#define TEEC_ERROR_BUSY 0xFFFF000D
#define TEEC_ERROR_COMMUNICATION 0xFFFF000E
#define TEEC_ERROR_SECURITY 0xFFFF000F
#define TEEC_ERROR_SHORT_BUFFER 0xFFFF0010
#define TEEC_ERROR_EXTERNAL_CANCEL 0xFFFF0011
#define TEEC_ERROR_TARGET_DEAD 0xFFFF3024
#define TEEC_ERROR_STORAGE_NO_SPACE 0xFFFF3041
#define TEEC_ERROR_STORAGE_NOT_AVAILABLE 0xF0100003

/* Results that trusted applications pass on (GlobalPlatform TEE Internal
 * Core API), as OP-TEE's client header names them too. */
#define TEE_ERROR_EXTERNAL_CANCEL 0xFFFF0011
#define TEE_ERROR_OVERFLOW 0xFFFF300F
#define TEE_ERROR_STORAGE_NO_SPACE 0xFFFF3041
#define TEE_ERROR_MAC_INVALID 0xFFFF3071
#define TEE_ERROR_SIGNATURE_INVALID 0xFFFF3072
#define TEE_ERROR_TIME_NOT_SET 0xFFFF5000
#define TEE_ERROR_TIME_NEEDS_RESET 0xFFFF5001
#define TEE_ERROR_STORAGE_NOT_AVAILABLE 0xF0100003

#define TEEC_ORIGIN_API 0x00000001
#define TEEC_ORIGIN_COMMS 0x00000002
#define TEEC_ORIGIN_TEE 0x00000003
#define TEEC_ORIGIN_TRUSTED_APP 0x00000004

#define TEEC_LOGIN_PUBLIC 0x00000000
#define TEEC_LOGIN_USER 0x00000001
#define TEEC_LOGIN_GROUP 0x00000002
#define TEEC_LOGIN_APPLICATION 0x00000004
#define TEEC_LOGIN_USER_APPLICATION 0x00000005
#define TEEC_LOGIN_GROUP_APPLICATION 0x00000006

#define TEEC_MEM_INPUT 0x00000001
#define TEEC_MEM_OUTPUT 0x00000002

#define TEEC_NONE 0x00000000
#define TEEC_VALUE_INPUT 0x00000001
#define TEEC_VALUE_OUTPUT 0x00000002
#define TEEC_VALUE_INOUT 0x00000003
#define TEEC_MEMREF_TEMP_INPUT 0x00000005
#define TEEC_MEMREF_TEMP_OUTPUT 0x00000006
#define TEEC_MEMREF_TEMP_INOUT 0x00000007
#define TEEC_MEMREF_WHOLE 0x0000000C
#define TEEC_MEMREF_PARTIAL_INPUT 0x0000000D
#define TEEC_MEMREF_PARTIAL_OUTPUT 0x0000000E
#define TEEC_MEMREF_PARTIAL_INOUT 0x0000000F

/* As OP-TEE's: neither masks nor converts; a type wider than a nibble
 * spills into the next one, and the result has the arguments' type. */
#define TEEC_PARAM_TYPES(p0, p1, p2, p3) ((p0) | ((p1) << 4) | ((p2) << 8) | ((p3) << 12))
#define TEEC_PARAM_TYPE_GET(t, i) (((t) >> ((i) * 4)) & 0xF)

typedef uint32_t TEEC_Result;

typedef struct {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint8_t clockSeqAndNode[8];
} TEEC_UUID;

typedef struct {
    struct {
        uint32_t id; /* simulator's context id; kept after finalising (ids are never reused) */
        uint32_t reserved;
    } imp;
} TEEC_Context;

typedef struct {
    struct {
        TEEC_Context *ctx;
        uint32_t id; /* simulator's session id; kept after closing, so a second close is seen */
    } imp;
} TEEC_Session;

typedef struct {
    void *buffer;
    size_t size;
    uint32_t flags;
    struct {
        uint32_t id;     /* simulator's registration id; kept after release, 0: never registered */
        int fd;          /* the simulator's own descriptor of the registered buffer */
        TEEC_Context *ctx;
        void *reserved[2];
    } imp;
} TEEC_SharedMemory;

typedef struct {
    void *buffer;
    size_t size;
} TEEC_TempMemoryReference;

typedef struct {
    TEEC_SharedMemory *parent;
    size_t size;
    size_t offset;
} TEEC_RegisteredMemoryReference;

typedef struct {
    uint32_t a;
    uint32_t b;
} TEEC_Value;

typedef union {
    TEEC_TempMemoryReference tmpref;
    TEEC_RegisteredMemoryReference memref;
    TEEC_Value value;
} TEEC_Parameter;

typedef struct {
    uint32_t started;
    uint32_t paramTypes;
    TEEC_Parameter params[TEEC_CONFIG_PAYLOAD_REF_COUNT];
    struct {
        TEEC_Session *session;
    } imp;
} TEEC_Operation;

TEEC_Result TEEC_InitializeContext(const char *name, TEEC_Context *context);
void TEEC_FinalizeContext(TEEC_Context *context);
TEEC_Result TEEC_OpenSession(TEEC_Context *context, TEEC_Session *session, const TEEC_UUID *destination,
                             uint32_t connectionMethod, const void *connectionData, TEEC_Operation *operation,
                             uint32_t *returnOrigin);
void TEEC_CloseSession(TEEC_Session *session);
TEEC_Result TEEC_InvokeCommand(TEEC_Session *session, uint32_t commandID, TEEC_Operation *operation,
                               uint32_t *returnOrigin);
TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem);
TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem);
void TEEC_ReleaseSharedMemory(TEEC_SharedMemory *sharedMemory);
void TEEC_RequestCancellation(TEEC_Operation *operation);

#ifdef __cplusplus
}
#endif

/* OP-TEE client 4.x layout on LP64 (x86_64, aarch64). */
#if defined(__LP64__)
#ifdef __cplusplus
#define TEEC_SIM_ASSERT_LAYOUT(cond, what) static_assert(cond, what)
#define TEEC_SIM_ALIGNOF(t) alignof(t)
#else
#define TEEC_SIM_ASSERT_LAYOUT(cond, what) _Static_assert(cond, what)
#define TEEC_SIM_ALIGNOF(t) _Alignof(t)
#endif
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_UUID) == 16 && TEEC_SIM_ALIGNOF(TEEC_UUID) == 4, "TEEC_UUID");
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_Context) == 8 && TEEC_SIM_ALIGNOF(TEEC_Context) == 4, "TEEC_Context");
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_Session) == 16 && TEEC_SIM_ALIGNOF(TEEC_Session) == 8, "TEEC_Session");
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_SharedMemory) == 56 && TEEC_SIM_ALIGNOF(TEEC_SharedMemory) == 8 &&
                           offsetof(TEEC_SharedMemory, buffer) == 0 && offsetof(TEEC_SharedMemory, size) == 8 &&
                           offsetof(TEEC_SharedMemory, flags) == 16,
                       "TEEC_SharedMemory");
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_TempMemoryReference) == 16 && offsetof(TEEC_TempMemoryReference, size) == 8,
                       "TEEC_TempMemoryReference");
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_RegisteredMemoryReference) == 24 &&
                           offsetof(TEEC_RegisteredMemoryReference, size) == 8 &&
                           offsetof(TEEC_RegisteredMemoryReference, offset) == 16,
                       "TEEC_RegisteredMemoryReference");
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_Value) == 8 && offsetof(TEEC_Value, b) == 4, "TEEC_Value");
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_Parameter) == 24 && TEEC_SIM_ALIGNOF(TEEC_Parameter) == 8, "TEEC_Parameter");
TEEC_SIM_ASSERT_LAYOUT(sizeof(TEEC_Operation) == 112 && TEEC_SIM_ALIGNOF(TEEC_Operation) == 8 &&
                           offsetof(TEEC_Operation, paramTypes) == 4 && offsetof(TEEC_Operation, params) == 8,
                       "TEEC_Operation");
#undef TEEC_SIM_ASSERT_LAYOUT
#undef TEEC_SIM_ALIGNOF
#endif

#endif /* TEE_CLIENT_API_H */
