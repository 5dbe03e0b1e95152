// SPDX-License-Identifier: BSD-2-Clause
#include "secure_buffer.h"

#include <cerrno>

#include "norv_sim_platform.h"

namespace norv_sim_tee::ta {

// Moves a byte range to or from a registered DMA-BUF, looping because one transfer may cover just
// part of it. Interrupted transfers are repeated; an error or a transfer of zero bytes returns
// false, possibly with part of the range already moved. A length of 0 succeeds at once.
bool write_buffer(const Registration &reg, uint64_t offset, const uint8_t *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = norv_sim_dmabuf_write(reg.fd.get(), offset + done, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool read_buffer(const Registration &reg, uint64_t offset, uint8_t *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = norv_sim_dmabuf_read(reg.fd.get(), offset + done, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace norv_sim_tee::ta
