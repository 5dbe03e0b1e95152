/* SPDX-License-Identifier: BSD-2-Clause */
// Descriptors of simulated sysfs attributes that this process opened for
// writing. A flag per descriptor number keeps write() and close() on every
// other descriptor at one atomic load.
#ifndef NORV_SIM_PRELOAD_ATTR_FD_TABLE_H
#define NORV_SIM_PRELOAD_ATTR_FD_TABLE_H

#include <sys/types.h>

namespace norv_sim {
namespace preload {

struct AttrFd {
    dev_t dev;  // identity of the opened file, to notice a reused number
    ino_t ino;
    int attr;
    char socket[100];
};

bool attr_fd_marked(int fd);
void attr_fd_set(int fd, const AttrFd &entry);
bool attr_fd_get(int fd, AttrFd *out);
void attr_fd_clear(int fd);

}  // namespace preload
}  // namespace norv_sim

#endif
