/* SPDX-License-Identifier: BSD-2-Clause */
// Simulated DMA-BUF heap device: a regular file whose text names the heap.
//
//   norv-sim-dma-heap 1
//   name=vpu_private
//   capacity=268435456
//   protected=0
//   contiguous=1
//   tee=1
//   pool=67108864
//
// The first line is the magic; then "key=value" lines in any order. `name`
// (1 to 63 characters, no ':' or '/') becomes part of each buffer's memfd
// name; `capacity` is the largest single allocation in bytes after page
// rounding; `protected` 1 makes buffers that cannot be mapped; `contiguous`
// 0 (optional, default 1; never with `protected`) makes buffers of scattered
// pages; `tee` (optional, default 1 for a contiguous heap, never 1 for one of
// scattered pages) makes it one of the TEE's own heaps, whose buffers the TEE
// driver's SHM_REGISTER_FD takes; `pool` (optional, 0 or absent for none) is
// the total of all the heap's live buffers, as a board's carve-out has. Shared by the
// preload (which answers the ioctl) and the platform library (which writes
// heap files). Plain C-style code: the preload links no C++ runtime.
#ifndef NORV_SIM_HEAP_FILE_H
#define NORV_SIM_HEAP_FILE_H

#include <stddef.h>
#include <stdint.h>

namespace norv_sim {

constexpr char kHeapMagic[] = "norv-sim-dma-heap 1\n";
// A heap file is never longer than this.
constexpr size_t kHeapFileMax = 512;

struct HeapSpec {
    char name[64];
    uint64_t capacity;
    bool is_protected;
    bool is_contiguous;
    bool is_tee;
    uint64_t pool;  // bytes of all live buffers together; 0: no limit
};

// Writes the file text into `buf`; returns its length, or 0 when the name is
// not valid or `cap` is too small.
size_t heap_format(const HeapSpec &config, char *buf, size_t cap);
// True when `text` is a heap file; fills `out`.
bool heap_parse(const char *text, size_t len, HeapSpec *out);
// Reads the heap behind an open descriptor (any access mode, any offset).
bool heap_read_fd(int fd, HeapSpec *out);

}  // namespace norv_sim

#endif
