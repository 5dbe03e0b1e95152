/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The part of the GlobalPlatform TEE Internal Core API that the secure video
 * trusted application (ta/) uses, for running it on the host in the
 * simulated secure world. Values are the API's; the functions are
 * implemented beside this header (sim/tee/internal_api) on libcrypto.
 */
#ifndef NORV_SIM_TEE_INTERNAL_API_H
#define NORV_SIM_TEE_INTERNAL_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares both sides of the boundary between a trusted application and its runtime: the services
   it calls and the TA_ entry points it must define. Parameters arrive as four unions, with a
   packed type word telling which member of each is in use. Cryptography works through opaque
   handles: a key goes from an attribute into a transient object, from there into an operation, and
   the operation is then initialised, updated and finished. Recoverable failures come back as a
   TEE_Result, while misuse ends in a panic that does not return. */
typedef uint32_t TEE_Result;

/* Codes that tee_client_api.h defines as well have the same numbers there, so a result means the
   same to the client without translation. */
#define TEE_SUCCESS 0x00000000
#define TEE_ERROR_CORRUPT_OBJECT 0xF0100001
#define TEE_ERROR_GENERIC 0xFFFF0000
#define TEE_ERROR_ACCESS_DENIED 0xFFFF0001
#define TEE_ERROR_CANCEL 0xFFFF0002
#define TEE_ERROR_ACCESS_CONFLICT 0xFFFF0003
#define TEE_ERROR_EXCESS_DATA 0xFFFF0004
#define TEE_ERROR_BAD_FORMAT 0xFFFF0005
#define TEE_ERROR_BAD_PARAMETERS 0xFFFF0006
#define TEE_ERROR_BAD_STATE 0xFFFF0007
#define TEE_ERROR_ITEM_NOT_FOUND 0xFFFF0008
#define TEE_ERROR_NOT_IMPLEMENTED 0xFFFF0009
#define TEE_ERROR_NOT_SUPPORTED 0xFFFF000A
#define TEE_ERROR_NO_DATA 0xFFFF000B
#define TEE_ERROR_OUT_OF_MEMORY 0xFFFF000C
#define TEE_ERROR_BUSY 0xFFFF000D
#define TEE_ERROR_COMMUNICATION 0xFFFF000E
#define TEE_ERROR_SECURITY 0xFFFF000F
#define TEE_ERROR_SHORT_BUFFER 0xFFFF0010
/* The answer of TEE_MACCompareFinal to a MAC of the wrong value or the wrong length. */
#define TEE_ERROR_MAC_INVALID 0xFFFF3071
#define TEE_ERROR_TARGET_DEAD 0xFFFF3024

/* Where a result came from, as the client sees it. */
#define TEE_ORIGIN_API 0x00000001u
#define TEE_ORIGIN_COMMS 0x00000002u
#define TEE_ORIGIN_TEE 0x00000003u
#define TEE_ORIGIN_TRUSTED_APP 0x00000004u

/* Same fields and sizes as the client's TEEC_UUID, 16 bytes in all. */
typedef struct {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint8_t clockSeqAndNode[8];
} TEE_UUID;

/* The values equal the client's TEEC_LOGIN_ constants of the same names. */
#define TEE_LOGIN_PUBLIC 0x00000000u
#define TEE_LOGIN_USER 0x00000001u
#define TEE_LOGIN_GROUP 0x00000002u
#define TEE_LOGIN_APPLICATION 0x00000004u

typedef struct {
    uint32_t login;
    TEE_UUID uuid;
} TEE_Identity;

/* Parameters of an entry point. */
#define TEE_NUM_PARAMS 4
/* Each type fits one nibble. In the value and memref types bit 0 means input and bit 1 output, and
   bit 2 tells a memref from a value. */
#define TEE_PARAM_TYPE_NONE 0u
#define TEE_PARAM_TYPE_VALUE_INPUT 1u
#define TEE_PARAM_TYPE_VALUE_OUTPUT 2u
#define TEE_PARAM_TYPE_VALUE_INOUT 3u
#define TEE_PARAM_TYPE_MEMREF_INPUT 5u
#define TEE_PARAM_TYPE_MEMREF_OUTPUT 6u
#define TEE_PARAM_TYPE_MEMREF_INOUT 7u
/* Packs parameter 0 into the lowest nibble: (MEMREF_INPUT, MEMREF_OUTPUT, VALUE_OUTPUT, NONE)
   gives 0x265. Arguments are not masked, so one above 15 would spill into its neighbour. */
#define TEE_PARAM_TYPES(t0, t1, t2, t3) \
    ((uint32_t)(t0) | ((uint32_t)(t1) << 4) | ((uint32_t)(t2) << 8) | ((uint32_t)(t3) << 12))
/* The inverse for one index: for 0x265, index 1 gives 6, MEMREF_OUTPUT. */
#define TEE_PARAM_TYPE_GET(t, i) ((((uint32_t)(t)) >> ((i) * 4)) & 0xFu)

/* Nothing in the union records which member is valid; the nibble of the same index in paramTypes
   does, so check that before reading either. */
typedef union {
    struct {
        void *buffer;
        size_t size;
    } memref;
    struct {
        uint32_t a;
        uint32_t b;
    } value;
} TEE_Param;

/* TEE_CheckMemoryAccessRights. */
#define TEE_MEMORY_ACCESS_READ 0x00000001u
/* The flags are single bits, to be combined with OR. */
#define TEE_MEMORY_ACCESS_WRITE 0x00000002u
#define TEE_MEMORY_ACCESS_ANY_OWNER 0x00000004u

/* Property sets: pseudo-handles. */
typedef struct norv_sim_tee_propset *TEE_PropSetHandle;
/* Fixed numbers cast to a pointer type; they only identify a set and must not be dereferenced. */
#define TEE_PROPSET_TEE_IMPLEMENTATION ((TEE_PropSetHandle)0xFFFFFFFDu)
#define TEE_PROPSET_CURRENT_CLIENT ((TEE_PropSetHandle)0xFFFFFFFEu)
#define TEE_PROPSET_CURRENT_TA ((TEE_PropSetHandle)0xFFFFFFFFu)

/* Objects and operations. */
typedef struct norv_sim_tee_object *TEE_ObjectHandle;
/* Distinct struct types keep the compiler from accepting an object where an operation is wanted.
   Their contents are private to crypto.cpp. */
typedef struct norv_sim_tee_operation *TEE_OperationHandle;
/* A plain 0 is a null pointer constant in C and C++ alike, so it suits either handle type. */
#define TEE_HANDLE_NULL 0

/* ref borrows the caller's buffer and does not own it; TEE_InitRefAttribute fills that member. */
typedef struct {
    uint32_t attributeID;
    union {
        struct {
            void *buffer;
            size_t length;
        } ref;
        struct {
            uint32_t a, b;
        } value;
    } content;
} TEE_Attribute;

/* The only attribute that TEE_PopulateTransientObject accepts here, for AES and HMAC keys alike. */
#define TEE_ATTR_SECRET_VALUE 0xC0000000u

/* A key object's type must match the operation's algorithm: AES for TEE_ALG_AES_CTR, HMAC_SHA256
   for TEE_ALG_HMAC_SHA256. TEE_SetOperationKey panics on any other pairing. */
#define TEE_TYPE_AES 0xA0000010u
#define TEE_TYPE_HMAC_SHA256 0xA0000004u

#define TEE_ALG_AES_CTR 0x10000210u
#define TEE_ALG_HMAC_SHA256 0x30000004u

typedef uint32_t TEE_OperationMode;
/* Encrypt and decrypt go with AES-CTR only, MAC with HMAC only; TEE_AllocateOperation answers
   other pairs with TEE_ERROR_NOT_SUPPORTED. */
#define TEE_MODE_ENCRYPT 0u
#define TEE_MODE_DECRYPT 1u
#define TEE_MODE_MAC 4u

/* Memory of the trusted application. */
#define TEE_MALLOC_FILL_ZERO 0x00000000u
void *TEE_Malloc(size_t size, uint32_t hint);
void TEE_Free(void *buffer);
void TEE_MemMove(void *dest, const void *src, size_t size);
int32_t TEE_MemCompare(const void *buffer1, const void *buffer2, size_t size);
void TEE_MemFill(void *buffer, uint32_t x, size_t size);
TEE_Result TEE_CheckMemoryAccessRights(uint32_t accessFlags, void *buffer, size_t size);

/* Never returns: the trusted application's instance dies, its sessions with it. */
void TEE_Panic(TEE_Result panicCode) __attribute__((noreturn));

TEE_Result TEE_GetPropertyAsIdentity(TEE_PropSetHandle propsetOrEnumerator, const char *name, TEE_Identity *value);

/* Transient objects. */
TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize, TEE_ObjectHandle *object);
void TEE_FreeTransientObject(TEE_ObjectHandle object);
/* Copies the key bytes, so the attribute and its buffer are no longer needed after success. */
TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute *attrs, uint32_t attrCount);
void TEE_InitRefAttribute(TEE_Attribute *attr, uint32_t attributeID, const void *buffer, size_t length);

/* Operations. */
TEE_Result TEE_AllocateOperation(TEE_OperationHandle *operation, uint32_t algorithm, uint32_t mode,
                                 uint32_t maxKeySize);
void TEE_FreeOperation(TEE_OperationHandle operation);
/* Must come before the init call and not while the operation is active. */
TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key);

/* Needs a key and a 16-byte IV; each call starts a new stream. */
void TEE_CipherInit(TEE_OperationHandle operation, const void *IV, size_t IVLen);
TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void *srcData, size_t srcLen, void *destData,
                            size_t *destLen);
/* Ends the stream on success; another TEE_CipherInit is needed before more data. */
TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation, const void *srcData, size_t srcLen, void *destData,
                             size_t *destLen);

void TEE_MACInit(TEE_OperationHandle operation, const void *IV, size_t IVLen);
void TEE_MACUpdate(TEE_OperationHandle operation, const void *chunk, size_t chunkSize);
/* Adds the last message bytes, compares and ends the operation whether or not the MAC matches. */
TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void *message, size_t messageLen,
                               const void *mac, size_t macLen);

/* Entry points that the trusted application defines. */
TEE_Result TA_CreateEntryPoint(void);
void TA_DestroyEntryPoint(void);
/* What this stores in *sessionContext is passed back to the invoke and close entry points of the
   same session. */
TEE_Result TA_OpenSessionEntryPoint(uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS], void **sessionContext);
void TA_CloseSessionEntryPoint(void *sessionContext);
TEE_Result TA_InvokeCommandEntryPoint(void *sessionContext, uint32_t commandID, uint32_t paramTypes,
                                      TEE_Param params[TEE_NUM_PARAMS]);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SIM_TEE_INTERNAL_API_H */
