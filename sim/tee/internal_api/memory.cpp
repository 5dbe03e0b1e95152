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

// Flags beyond these are reserved: the TA's mistake, a panic in OP-TEE too.
constexpr uint32_t kKnownAccessFlags = TEE_MEMORY_ACCESS_READ | TEE_MEMORY_ACCESS_WRITE |
                                       TEE_MEMORY_ACCESS_ANY_OWNER | TEE_MEMORY_ACCESS_NONSECURE |
                                       TEE_MEMORY_ACCESS_SECURE;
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

// The instance's own heap is private, readable and writable, and secure;
// a parameter's memory is shared with the client and lies where the TEE
// found it (instance.h). Anything else is not the TA's to touch.
extern "C" TEE_Result TEE_CheckMemoryAccessRights(uint32_t accessFlags, void *buffer, size_t size) {
    Instance &i = instance();
    if ((accessFlags & ~kKnownAccessFlags) != 0) i.panic(TEE_ERROR_BAD_PARAMETERS);
    if (size == 0) return TEE_SUCCESS;
    if (reinterpret_cast<uintptr_t>(buffer) + size < reinterpret_cast<uintptr_t>(buffer))
        return TEE_ERROR_ACCESS_DENIED;
    if (i.owns_heap_range(buffer, size))
        return (accessFlags & TEE_MEMORY_ACCESS_NONSECURE) != 0 ? TEE_ERROR_ACCESS_DENIED : TEE_SUCCESS;
    const Memory *m = i.memory_of(buffer, size);
    if (m == nullptr) return TEE_ERROR_ACCESS_DENIED;
    // Parameters are shared with the client: only ANY_OWNER lets a TA take them.
    if ((accessFlags & TEE_MEMORY_ACCESS_ANY_OWNER) == 0) return TEE_ERROR_ACCESS_DENIED;
    if ((accessFlags & TEE_MEMORY_ACCESS_SECURE) != 0 && *m != Memory::Secure) return TEE_ERROR_ACCESS_DENIED;
    if ((accessFlags & TEE_MEMORY_ACCESS_NONSECURE) != 0 && *m != Memory::NonSecure) return TEE_ERROR_ACCESS_DENIED;
    return TEE_SUCCESS;
}
