/* SPDX-License-Identifier: BSD-2-Clause */
// The DMA-BUF heap uAPI (Linux include/uapi/linux/dma-heap.h), written out
// here so that the build does not depend on the build machine's kernel
// headers. The library, the daemon, the simulated heaps and the tests all
// take it from here.
#ifndef NORV_COMMON_DMA_HEAP_UAPI_H
#define NORV_COMMON_DMA_HEAP_UAPI_H

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

namespace norv {

// struct dma_heap_allocation_data of <linux/dma-heap.h>.
struct DmaHeapAllocationData {
    uint64_t len;         // in: bytes; the heap rounds up to whole pages
    uint32_t fd;          // in: 0; out: descriptor of the new buffer
    uint32_t fd_flags;    // in: flags of the new descriptor (O_CLOEXEC|O_ACCMODE only)
    uint64_t heap_flags;  // in: 0, no heap flags are defined
};
static_assert(sizeof(DmaHeapAllocationData) == 24, "dma_heap_allocation_data is 24 bytes");
static_assert(offsetof(DmaHeapAllocationData, fd) == 8 && offsetof(DmaHeapAllocationData, fd_flags) == 12 &&
                  offsetof(DmaHeapAllocationData, heap_flags) == 16,
              "dma_heap_allocation_data layout");

// DMA_HEAP_IOCTL_ALLOC: _IOWR('H', 0, struct dma_heap_allocation_data).
constexpr unsigned long kDmaHeapIoctlAlloc = _IOWR('H', 0x0, DmaHeapAllocationData);
static_assert(kDmaHeapIoctlAlloc == 0xC0184800ul, "DMA_HEAP_IOCTL_ALLOC");

// DMA_BUF_MAGIC of <linux/magic.h> ("DMAB"): the file system type that
// fstatfs reports for every DMA-BUF. Older kernel headers of a board's
// sysroot lack it.
constexpr unsigned long kDmaBufMagic = 0x444d4142;

}  // namespace norv

#endif  // NORV_COMMON_DMA_HEAP_UAPI_H
