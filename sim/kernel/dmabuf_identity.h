/* SPDX-License-Identifier: BSD-2-Clause */
// Naming convention shared by the simulated heaps (which create buffers) and
// the simulated TEE (which registers them).
#ifndef NORV_SIM_DMABUF_IDENTITY_H
#define NORV_SIM_DMABUF_IDENTITY_H

#include "norv_sim_platform.h"

// memfd name of a buffer: NORV_SIM_DMABUF_NAME_PREFIX "<heap>:<p|s>", then
// NORV_SIM_DMABUF_PAGED_SUFFIX for a buffer of scattered pages (never a
// protected one), or NORV_SIM_DMABUF_CMA_SUFFIX for a physically contiguous
// buffer of a heap that is not the TEE's; without either the buffer is one
// physically contiguous range of a TEE heap.
#define NORV_SIM_DMABUF_NAME_PREFIX "norv-dmabuf:"
#define NORV_SIM_DMABUF_PAGED_SUFFIX ":pages"
#define NORV_SIM_DMABUF_CMA_SUFFIX ":cma"

#endif
