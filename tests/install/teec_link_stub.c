/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A libteec to link against where a board's sysroot has OP-TEE's client
 * without a pkg-config file: the TEE Client API with nothing behind it.
 * .ci/install-test.sh builds the product and its clients against it and
 * runs them on the simulator's libteec.so.2, which has the same ABI.
 */
#include <tee_client_api.h>
#include <tee_client_api_extensions.h>

TEEC_Result TEEC_InitializeContext(const char *name, TEEC_Context *context)
{
    (void)name;
    (void)context;
    return TEEC_ERROR_NOT_IMPLEMENTED;
}

void TEEC_FinalizeContext(TEEC_Context *context)
{
    (void)context;
}

TEEC_Result TEEC_OpenSession(TEEC_Context *context, TEEC_Session *session, const TEEC_UUID *destination,
                             uint32_t connectionMethod, const void *connectionData, TEEC_Operation *operation,
                             uint32_t *returnOrigin)
{
    (void)context;
    (void)session;
    (void)destination;
    (void)connectionMethod;
    (void)connectionData;
    (void)operation;
    if (returnOrigin != NULL) *returnOrigin = TEEC_ORIGIN_API;
    return TEEC_ERROR_NOT_IMPLEMENTED;
}

void TEEC_CloseSession(TEEC_Session *session)
{
    (void)session;
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session *session, uint32_t commandID, TEEC_Operation *operation,
                               uint32_t *returnOrigin)
{
    (void)session;
    (void)commandID;
    (void)operation;
    if (returnOrigin != NULL) *returnOrigin = TEEC_ORIGIN_API;
    return TEEC_ERROR_NOT_IMPLEMENTED;
}

TEEC_Result TEEC_RegisterSharedMemoryFileDescriptor(TEEC_Context *context, TEEC_SharedMemory *sharedMem, int fd)
{
    (void)context;
    (void)sharedMem;
    (void)fd;
    return TEEC_ERROR_NOT_IMPLEMENTED;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory *sharedMemory)
{
    (void)sharedMemory;
}
