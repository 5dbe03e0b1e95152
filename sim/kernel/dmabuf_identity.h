/* SPDX-License-Identifier: BSD-2-Clause */
// Naming convention shared by the simulated heaps (which create buffers) and
// the simulated TEE (which registers them).
#ifndef NORV_SIM_DMABUF_IDENTITY_H
#define NORV_SIM_DMABUF_IDENTITY_H

#include "norv_sim_platform.h"

// memfd name of a buffer: NORV_SIM_DMABUF_NAME_PREFIX "<heap>:<p|s>", then
// NORV_SIM_DMABUF_PAGED_SUFFIX for a buffer of scattered pages (never a
// protected one); without it the buffer is physically contiguous.
#define NORV_SIM_DMABUF_NAME_PREFIX "norv-dmabuf:"
#define NORV_SIM_DMABUF_PAGED_SUFFIX ":pages"

#endif
