/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * OP-TEE's extensions of the TEE Internal Core API that the secure video
 * trusted application uses: whether a buffer lies in secure or in
 * non-secure memory, as TEE_CheckMemoryAccessRights flags.
 */
#ifndef NORV_SIM_TEE_INTERNAL_API_EXTENSIONS_H
#define NORV_SIM_TEE_INTERNAL_API_EXTENSIONS_H

#include <tee_internal_api.h>

#define TEE_MEMORY_ACCESS_NONSECURE 0x10000000u
#define TEE_MEMORY_ACCESS_SECURE 0x20000000u

#endif /* NORV_SIM_TEE_INTERNAL_API_EXTENSIONS_H */
