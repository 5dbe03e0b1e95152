/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * OP-TEE's extensions to the TEE Client API, as provided by the simulated TEE.
 */
#ifndef TEE_CLIENT_API_EXTENSIONS_H
#define TEE_CLIENT_API_EXTENSIONS_H

#include <tee_client_api.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers a DMA-BUF descriptor as shared memory; the caller keeps its descriptor. */
TEEC_Result TEEC_RegisterSharedMemoryFileDescriptor(TEEC_Context *context, TEEC_SharedMemory *sharedMem, int fd);

#ifdef __cplusplus
}
#endif

#endif /* TEE_CLIENT_API_EXTENSIONS_H */
