// SPDX-License-Identifier: BSD-2-Clause
// Memory functions of the TEE Internal Core API: the instance's heap and the
// access rights of a buffer.
#include <tee_internal_api.h>
#include <tee_internal_api_extensions.h>

#include <cstdlib>
#include <cstring>

#include "instance.h"

using norv_sim_tee::internal_api::Instance;
using norv_sim_tee::internal_api::Memory;

namespace {

// Hint bits of TEE_Malloc that the API defines (the rest are reserved).
constexpr uint32_t kNoFillZero = 0x80000000u;

Instance &instance() {
    Instance *i = Instance::current();
    if (i == nullptr) std::abort();  // called outside the trusted application
    return *i;
}

}  // namespace

extern "C" void *TEE_Malloc(size_t size, uint32_t hint) {
    return instance().allocate(size, (hint & kNoFillZero) == 0);
}

extern "C" void TEE_Free(void *buffer) {
    if (buffer == nullptr) return;
    Instance &i = instance();
    if (!i.release(buffer)) i.panic(TEE_ERROR_BAD_PARAMETERS);
}

extern "C" void TEE_MemMove(void *dest, const void *src, size_t size) {
    if (size != 0) std::memmove(dest, src, size);
}

extern "C" int32_t TEE_MemCompare(const void *buffer1, const void *buffer2, size_t size) {
    if (size == 0) return 0;
    const int c = std::memcmp(buffer1, buffer2, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

extern "C" void TEE_MemFill(void *buffer, uint32_t x, size_t size) {
    if (size != 0) std::memset(buffer, static_cast<int>(x & 0xFF), size);
}

// As OP-TEE answers: the instance's own heap is private, readable and
// writable, and secure; a parameter's memory is shared with the client
// (ANY_OWNER needed), writable when the parameter is an output, and lies
// where the TEE found it (instance.h). Other memory of the TA (its stack,
// its data) is not described here: the secure video TA never asks about it.
extern "C" TEE_Result TEE_CheckMemoryAccessRights(uint32_t accessFlags, void *buffer, size_t size) {
    Instance &i = instance();
    if (size == 0) return TEE_SUCCESS;
    if (reinterpret_cast<uintptr_t>(buffer) + size < reinterpret_cast<uintptr_t>(buffer)) return TEE_ERROR_ACCESS_DENIED;
    const bool want_secure = (accessFlags & TEE_MEMORY_ACCESS_SECURE) != 0;
    const bool want_nonsecure = (accessFlags & TEE_MEMORY_ACCESS_NONSECURE) != 0;
    if (want_secure && want_nonsecure) return TEE_ERROR_ACCESS_DENIED;
    if (i.owns_heap_range(buffer, size)) return want_nonsecure ? TEE_ERROR_ACCESS_DENIED : TEE_SUCCESS;
    Memory memory = Memory::NonSecure;
    bool writable = false;
    if (!i.parameter_memory(buffer, size, &memory, &writable)) return TEE_ERROR_ACCESS_DENIED;
    if ((accessFlags & TEE_MEMORY_ACCESS_ANY_OWNER) == 0) return TEE_ERROR_ACCESS_DENIED;
    if ((accessFlags & TEE_MEMORY_ACCESS_WRITE) != 0 && !writable) return TEE_ERROR_ACCESS_DENIED;
    if (want_secure && memory != Memory::Secure) return TEE_ERROR_ACCESS_DENIED;
    if (want_nonsecure && memory != Memory::NonSecure) return TEE_ERROR_ACCESS_DENIED;
    return TEE_SUCCESS;
}
