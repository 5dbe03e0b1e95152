// SPDX-License-Identifier: BSD-2-Clause
// Identity and contents of simulated dma-bufs.
//
// A simulated dma-buf is a memfd named "norv-dmabuf:<heap>:<p|s>" (p for a
// protected heap, s for an ordinary one), with ":pages" after an ordinary
// one made of scattered pages rather than one contiguous range, ":cma" after
// a contiguous one of a heap that is not the TEE's. Its inode, size and shared-by-dups
// identity come from the memfd itself, so any process that holds a
// descriptor can recognise the buffer from /proc/self/fd without shared state.
#include "dmabuf_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr char kLinkPrefix[] = "/memfd:" NORV_SIM_DMABUF_NAME_PREFIX;
}

extern "C" int norv_sim_dmabuf_identify(int fd, norv_sim_dmabuf_info *out) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;

    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    char link[256];
    ssize_t n = readlink(proc, link, sizeof link - 1);
    if (n < 0) return -1;
    link[n] = '\0';
    const size_t plen = sizeof kLinkPrefix - 1;
    if (std::strncmp(link, kLinkPrefix, plen) != 0) {
        errno = EINVAL;
        return -1;
    }
    // "<heap>:<p|s>[:pages]" followed by " (deleted)"
    const char *heap = link + plen;
    const char *colon = std::strchr(heap, ':');
    if (colon == nullptr || (colon[1] != 'p' && colon[1] != 's')) {
        errno = EINVAL;
        return -1;
    }
    const size_t slen = sizeof NORV_SIM_DMABUF_PAGED_SUFFIX - 1;
    const bool paged = colon[1] == 's' && std::strncmp(colon + 2, NORV_SIM_DMABUF_PAGED_SUFFIX, slen) == 0;
    const size_t clen = sizeof NORV_SIM_DMABUF_CMA_SUFFIX - 1;
    const bool cma = colon[1] == 's' && std::strncmp(colon + 2, NORV_SIM_DMABUF_CMA_SUFFIX, clen) == 0;
    if (out != nullptr) {
        size_t hlen = static_cast<size_t>(colon - heap);
        if (hlen >= sizeof out->heap) hlen = sizeof out->heap - 1;
        std::memcpy(out->heap, heap, hlen);
        out->heap[hlen] = '\0';
        out->is_protected = colon[1] == 'p';
        out->is_contiguous = paged ? 0 : 1;
        out->is_tee_heap = paged || cma ? 0 : 1;
        out->size = static_cast<uint64_t>(st.st_size);
        out->ino = static_cast<uint64_t>(st.st_ino);
    }
    return 0;
}

extern "C" ssize_t norv_sim_dmabuf_read(int fd, uint64_t offset, void *buf, size_t len) {
    if (norv_sim_dmabuf_identify(fd, nullptr) != 0) return -1;
    return pread(fd, buf, len, static_cast<off_t>(offset));
}

extern "C" ssize_t norv_sim_dmabuf_write(int fd, uint64_t offset, const void *buf, size_t len) {
    if (norv_sim_dmabuf_identify(fd, nullptr) != 0) return -1;
    return pwrite(fd, buf, len, static_cast<off_t>(offset));
}
