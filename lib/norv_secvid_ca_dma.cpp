// SPDX-License-Identifier: BSD-2-Clause
// DMA-BUF heap helpers: allocate from a heap device, close a buffer
// descriptor, name a buffer by the inode behind its descriptor, and tell a
// DMA-BUF from any other file.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "dma_heap_uapi.h"
#include "norv_secvid_ca_internal.h"

using norv::DmaHeapAllocationData;
using norv::kDmaBufMagic;
using norv::kDmaHeapIoctlAlloc;
using norv_secvid::UniqueFd;

bool norv_secvid::dma_buf_identity(int fd, BufferIdentity *out) {
    struct statfs fs;
    struct stat st;
    if (fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != kDmaBufMagic || fstat(fd, &st) != 0)
        return false;
    out->dev = static_cast<uint64_t>(st.st_dev);
    out->ino = static_cast<uint64_t>(st.st_ino);
    return true;
}

extern "C" {

int norv_dma_malloc_buffer(const char *heap_path, size_t len) {
    if (heap_path == nullptr) return -1;
    DmaHeapAllocationData request{};
    request.len = len;
    request.fd = 0;
    request.fd_flags = O_RDWR | O_CLOEXEC;
    request.heap_flags = 0;

    // Failures stay silent: the callers decide what a missing heap means.
    const UniqueFd heap(open(heap_path, O_RDONLY | O_CLOEXEC));
    if (!heap.valid()) return heap.get();
    if (ioctl(heap.get(), kDmaHeapIoctlAlloc, &request) < 0) return -1;
    return static_cast<int>(request.fd);
}

void norv_dma_free_buffer(int fd) {
    if (fd >= 0) close(fd);
}

uint64_t norv_dma_get_buffer_id(int fd) {
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        NORV_SECVID_CA_LOG("Failed to get DMA buffer id for fd=%d\n", fd);
        return 0;
    }
    // Every descriptor of one DMA-BUF buffer shares its inode.
    return static_cast<uint64_t>(st.st_ino);
}

}  // extern "C"
