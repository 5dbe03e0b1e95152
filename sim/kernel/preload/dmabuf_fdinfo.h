/* SPDX-License-Identifier: BSD-2-Clause */
// /proc/<this process>/fdinfo/<n> of a simulated dma-buf, as the kernel's
// dma-buf core shows it.
#ifndef NORV_SIM_PRELOAD_DMABUF_FDINFO_H
#define NORV_SIM_PRELOAD_DMABUF_FDINFO_H

namespace norv_sim {
namespace preload {

// When `path` is the fdinfo file of a simulated dma-buf of this process and
// is opened for reading: true, with the descriptor of the file's text (or
// -1 and errno) in `*fd`. False for every other open, which goes on as it
// would.
bool dmabuf_fdinfo_open(const char *path, int flags, int *fd);

}  // namespace preload
}  // namespace norv_sim

#endif
