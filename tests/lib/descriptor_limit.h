/* SPDX-License-Identifier: BSD-2-Clause */
// A process that runs out of file descriptors at a chosen point.
#ifndef NORV_LIB_DESCRIPTOR_LIMIT_H
#define NORV_LIB_DESCRIPTOR_LIMIT_H

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace norv_test {

// The lowest descriptor number that is free now.
inline int lowest_free_fd() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

// Behind an emulator (qemu-user) the emulator opens descriptors of its own
// and answers for the guest's, so a limit does not fall where it is set.
constexpr bool kDescriptorLimitHolds = NORV_TEST_EMULATED == 0;

// Lowers the soft RLIMIT_NOFILE so that exactly `free` more descriptors can
// be opened (the lowest free numbers), until destruction.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int free) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free_fd() + free);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

private:
    struct rlimit saved_;
};

}  // namespace norv_test

#endif
