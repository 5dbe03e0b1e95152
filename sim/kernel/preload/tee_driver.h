/* SPDX-License-Identifier: BSD-2-Clause */
// The simulated TEE driver: what the preload's open, ioctl, mmap, munmap
// and close wrappers hand to it. A descriptor of a simulated TEE device is
// a context; SHM_ALLOC, SHM_REGISTER and SHM_REGISTER_FD return shared
// memory descriptors. Everything else passes by at one atomic load.
#ifndef NORV_SIM_PRELOAD_TEE_DRIVER_H
#define NORV_SIM_PRELOAD_TEE_DRIVER_H

#include <stddef.h>
#include <sys/types.h>

namespace norv_sim {
namespace preload {

// After a successful open of `path`: when it is a simulated TEE device,
// makes `fd` a context. Returns `fd`, or -1 with errno (the descriptor then
// closed) when the driver refuses the open.
int tee_opened(const char *path, int fd);

// True for a context or shared memory descriptor of this process.
bool tee_fd(int fd);
// The driver's answer to an ioctl on such a descriptor.
int tee_ioctl(int fd, unsigned long request, void *arg);
// Before close(): releases the context, or the descriptor's hold on its shm.
void tee_closing(int fd);
// mmap of a shared memory descriptor: 0 when it may be mapped, else the errno.
int tee_mmap_check(int fd, size_t length, off_t offset);
void tee_mapped(int fd, void *addr, size_t length);

}  // namespace preload
}  // namespace norv_sim

#endif
