// Naming convention shared by the simulated heaps (which create buffers) and
// the simulated TEE (which registers them).
#ifndef NORV_SIM_DMABUF_IDENTITY_H
#define NORV_SIM_DMABUF_IDENTITY_H

#include "norv_sim_platform.h"

// memfd name of a buffer: NORV_SIM_DMABUF_NAME_PREFIX "<heap>:<p|s>"
#define NORV_SIM_DMABUF_NAME_PREFIX "norv-dmabuf:"

#endif
