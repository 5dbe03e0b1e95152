/* SPDX-License-Identifier: BSD-2-Clause */
// The ioctls of a simulated dma-buf, answered as the kernel's dma-buf core.
#ifndef NORV_SIM_PRELOAD_DMABUF_IOCTL_H
#define NORV_SIM_PRELOAD_DMABUF_IOCTL_H

namespace norv_sim {
namespace preload {

// True when `fd` is a simulated dma-buf; *rc is then the ioctl's result
// (errno set on -1). Requests the VFS answers for every file are not asked.
bool dmabuf_ioctl(int fd, unsigned int cmd, void *arg, int *rc);

}  // namespace preload
}  // namespace norv_sim

#endif
