/* SPDX-License-Identifier: BSD-2-Clause */
/* The DMA-BUF heaps under /dev/dma_heap: what is there, and why an allocation failed. */
#ifndef NORV_SECVID_TOOL_HEAPS_H
#define NORV_SECVID_TOOL_HEAPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "diagnosis.h"

namespace bringup {

/* The names in /dev/dma_heap, sorted; empty when the folder is missing. */
std::vector<std::string> presentHeaps();
/* "vpu_private, system" or "none (no /dev/dma_heap)". */
std::string presentHeapsText();
/* The group that owns `path`, by name where it has one. */
std::string groupOf(const std::string &path);

/*
 * Why `size` bytes could not be had from the heap at `path` (errno `error`
 * of the allocation), with the remedy: a missing heap lists the heaps that
 * are present, a heap this user may not open names its group.
 */
Diagnosis heapFailure(const std::string &path, uint64_t size, int error);

}  // namespace bringup

#endif
