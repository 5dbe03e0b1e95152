// SPDX-License-Identifier: BSD-2-Clause
// alloc: one buffer from a DMA-BUF heap, to check that the heap serves the size.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "commands.h"
#include "heaps.h"

namespace bringup {

int runAlloc(const Args &args)
{
    const std::string heap = heapPath(args.positional[0]);
    uint64_t size = 0;
    if (!parseSize(args.positional[1], &size) || size == 0)
        return fail(kExitUsage, "alloc", "'%s' is not a size in bytes (1 or more)", args.positional[1].c_str());
    if (size > SIZE_MAX)
        return fail(kExitUsage, "alloc", "%" PRIu64 " bytes do not fit this machine's size_t", size);

    UniqueFd buffer(norv_dma_malloc_buffer(heap.c_str(), static_cast<size_t>(size)));
    if (!buffer.valid())
        return fail(kExitFailed, "alloc", "%s", heapFailure(heap, size, errno).text().c_str());
    // The heap rounds up to whole pages; the buffer's own size shows what it granted.
    struct stat st;
    const uint64_t granted = fstat(buffer.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    printf("fd=%d size=%" PRIu64 " id=%" PRIu64 "\n", buffer.get(), granted, norv_dma_get_buffer_id(buffer.get()));
    return kExitOk;
}

}  // namespace bringup
