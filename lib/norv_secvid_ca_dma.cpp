// SPDX-License-Identifier: BSD-2-Clause
// DMA-BUF heap helpers: allocate from a heap device, close a buffer
// descriptor, name a buffer by the inode behind its descriptor, tell a
// DMA-BUF from any other file, and read how many references its buffer has.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dma_heap_uapi.h"
#include "log_escape.h"
#include "norv_secvid_ca_internal.h"

using norv::DmaHeapAllocationData;
using norv::kDmaBufMagic;
using norv::kDmaHeapIoctlAlloc;
using norv_secvid::BufferCheck;
using norv_secvid::UniqueFd;

BufferCheck norv_secvid::dma_buf_identity(int fd, BufferIdentity *out) {
    const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
    if (flags < 0) return BufferCheck::kNotOpen;
    if ((flags & O_PATH) != 0) return BufferCheck::kOtherFile;
    struct statfs fs;
    struct stat st;
    if (fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != kDmaBufMagic || fstat(fd, &st) != 0)
        return BufferCheck::kOtherFile;
    out->dev = static_cast<uint64_t>(st.st_dev);
    out->ino = static_cast<uint64_t>(st.st_ino);
    return BufferCheck::kDmaBuf;
}

bool norv_secvid::dma_buf_references(int own, uint64_t *count) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", own);
    const UniqueFd info(open(path, O_RDONLY | O_CLOEXEC));
    if (!info.valid()) return false;
    char text[512];
    std::size_t len = 0;
    for (;;) {
        const ssize_t n = read(info.get(), text + len, sizeof text - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<std::size_t>(n);
        if (len == sizeof text - 1) break;
    }
    text[len] = '\0';
    // A DMA-BUF's lines follow the generic ones (pos, flags, mnt_id, ino).
    static constexpr char kKey[] = "\ncount:\t";
    const char *at = std::strstr(text, kKey);
    if (at == nullptr) return false;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(at + sizeof kKey - 1, &end, 10);
    if (end == at + sizeof kKey - 1 || *end != '\n') return false;
    *count = value;
    return true;
}

namespace {

// A heap path as a log line shows it (log_escape.h), cut where a path that
// long is no heap device anyway.
struct LoggedHeap {
    char text[norv::escapedSize(128)];
};

LoggedHeap logged_heap(const char *path) {
    LoggedHeap shown;
    norv::escapeForLog(path, std::strlen(path), shown.text, sizeof shown.text);
    return shown;
}

}  // namespace

extern "C" {

int norv_dma_malloc_buffer(const char *heap_path, size_t len) {
    if (heap_path == nullptr) return -1;
    DmaHeapAllocationData request{};
    request.len = len;
    request.fd = 0;
    request.fd_flags = O_RDWR | O_CLOEXEC;
    request.heap_flags = 0;

    // Failures stay silent, the callers decide what a missing heap or a
    // refused size means; only a process out of descriptors is named, since
    // it looks like neither.
    const UniqueFd heap(open(heap_path, O_RDONLY | O_CLOEXEC));
    if (!heap.valid()) {
        const int err = errno;
        if (norv_secvid::out_of_descriptors(err)) {
            NORV_SECVID_CA_LOG("Opening DMA heap %s failed: out of file descriptors (%s)\n", logged_heap(heap_path).text,
                               std::strerror(err));
        }
        errno = err;
        return heap.get();
    }
    if (ioctl(heap.get(), kDmaHeapIoctlAlloc, &request) < 0) {
        const int err = errno;
        if (norv_secvid::out_of_descriptors(err)) {
            NORV_SECVID_CA_LOG("Allocating %zu bytes from DMA heap %s failed: out of file descriptors (%s)\n", len,
                               logged_heap(heap_path).text, std::strerror(err));
        }
        return -1;
    }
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
