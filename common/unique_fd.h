/* SPDX-License-Identifier: BSD-2-Clause */
// The one owning descriptor type of the project: the library, the daemon,
// the bring-up tool, the simulator and the tests all hold descriptors that
// they opened themselves in a UniqueFd, so that no path leaks one.
//
// Never wrap a descriptor that belongs to someone else (a caller's DMA-BUF
// descriptor, say): the destructor closes it.
#ifndef NORV_COMMON_UNIQUE_FD_H
#define NORV_COMMON_UNIQUE_FD_H

#include <unistd.h>

namespace norv {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    // A descriptor is held: open() and friends return -1 on failure, never
    // another negative number, but any negative value means "none" here.
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Hands the descriptor over; the object holds none afterwards.
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what is held (its result is of no use here) and takes `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace norv

#endif  // NORV_COMMON_UNIQUE_FD_H
