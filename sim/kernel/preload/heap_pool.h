/* SPDX-License-Identifier: BSD-2-Clause */
// The total pool of a simulated heap: how much of it its live buffers hold.
#ifndef NORV_SIM_PRELOAD_HEAP_POOL_H
#define NORV_SIM_PRELOAD_HEAP_POOL_H

#include <stdint.h>

namespace norv_sim {
namespace preload {

// Bytes of every live buffer of heap `name`: a buffer lives while any
// process of the sandbox holds a descriptor or a mapping of it (a driver's
// hold is a descriptor in the simulation), as the kernel frees a dma-buf's
// memory with its last reference. A buffer known only by its mappings
// counts the bytes mapped.
uint64_t heap_pool_in_use(const char *name);

}  // namespace preload
}  // namespace norv_sim

#endif
