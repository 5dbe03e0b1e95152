/* SPDX-License-Identifier: BSD-2-Clause */
// The DMA-BUF uAPI (Linux include/uapi/linux/dma-buf.h) that a client uses
// on a buffer it maps: bracketing CPU access and naming the buffer. Written
// out here, as dma_heap_uapi.h, for the simulated heaps and their tests.
#ifndef NORV_COMMON_DMA_BUF_UAPI_H
#define NORV_COMMON_DMA_BUF_UAPI_H

#include <sys/ioctl.h>

#include <cstdint>

namespace norv {

// struct dma_buf_sync: which access begins or ends.
struct DmaBufSync {
    uint64_t flags;
};
static_assert(sizeof(DmaBufSync) == 8, "dma_buf_sync is 8 bytes");

constexpr uint64_t kDmaBufSyncRead = 1u << 0;
constexpr uint64_t kDmaBufSyncWrite = 2u << 0;
constexpr uint64_t kDmaBufSyncRw = kDmaBufSyncRead | kDmaBufSyncWrite;
constexpr uint64_t kDmaBufSyncStart = 0u << 2;
constexpr uint64_t kDmaBufSyncEnd = 1u << 2;
constexpr uint64_t kDmaBufSyncValidFlags = kDmaBufSyncRw | kDmaBufSyncEnd;

// Longest name of a buffer, its NUL included.
constexpr unsigned kDmaBufNameLen = 32;

constexpr unsigned long kDmaBufIoctlSync = _IOW('b', 0, DmaBufSync);
// DMA_BUF_SET_NAME: the argument is a pointer to the name; the request
// number has the pointer's size, and the kernel takes both sizes.
constexpr unsigned long kDmaBufSetNameA = _IOW('b', 1, uint32_t);
constexpr unsigned long kDmaBufSetNameB = _IOW('b', 1, uint64_t);
static_assert(kDmaBufIoctlSync == 0x40086200ul && kDmaBufSetNameA == 0x40046201ul &&
                  kDmaBufSetNameB == 0x40086201ul,
              "DMA-BUF ioctl request numbers");

}  // namespace norv

#endif  // NORV_COMMON_DMA_BUF_UAPI_H
