/* SPDX-License-Identifier: BSD-2-Clause */
// Shared pieces of the simulated kernel's tests.
#ifndef NORV_TESTS_SIM_KERNEL_FIXTURE_H
#define NORV_TESTS_SIM_KERNEL_FIXTURE_H

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dma_heap_uapi.h"
#include "norv_sim_platform.h"
#include "unique_fd.h"

using norv::UniqueFd;

// A new buffer's descriptor, or -1.
inline int alloc_from(int heap, uint64_t len, uint32_t fd_flags = O_RDWR | O_CLOEXEC) {
    // The braces zero the fields not set below. The ioctl uses this struct in both directions: it
    // reads len and fd_flags and leaves the new descriptor in data.fd.
    norv::DmaHeapAllocationData data = {};
    data.len = len;
    data.fd_flags = fd_flags;
    if (ioctl(heap, norv::kDmaHeapIoctlAlloc, &data) != 0) return -1;
    return static_cast<int>(data.fd);
}

// rm -r of a test's own folder.
inline void remove_tree(const std::string &dir) {
    // FTW_DEPTH visits a folder's contents before the folder, because remove() fails on a folder
    // that is not empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(
        dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

inline uint64_t page_size() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

// A heap of 16 pages in a folder of its own.
class SmallHeap : public ::testing::Test {
protected:
    static constexpr uint64_t kCapacityPages = 16;
    static constexpr const char *kHeapName = "test_heap";

    void SetUp() override { make(false); }
    void TearDown() override {
        if (heap_ >= 0) close(heap_);
        if (!dir_.empty()) remove_tree(dir_);
    }
    void make(bool is_protected) {
        // SetUp() has already made an unprotected heap, so a test that calls make(true) replaces
        // it: the old descriptor is closed, while the folder and the heap's path are used again.
        if (heap_ >= 0) close(heap_);
        if (dir_.empty()) {
            char tmpl[] = "/dev/shm/norv-heap-XXXXXX";
            // A failed ASSERT returns from make() only, with dir_ still empty, and TearDown() then
            // removes nothing.
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dir_ = tmpl;
        }
        const std::string path = dir_ + "/" + kHeapName;
        ASSERT_EQ(norv_sim_heap_create(path.c_str(), kCapacityPages * page_size(), is_protected ? 1 : 0), 0);
        heap_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(heap_, 0);
    }
    int heap_fd() const { return heap_; }
    const std::string &dir() const { return dir_; }
    int alloc(uint64_t len, uint32_t fd_flags = O_RDWR | O_CLOEXEC) { return alloc_from(heap_, len, fd_flags); }

private:
    std::string dir_;
    int heap_ = -1;
};

#endif
