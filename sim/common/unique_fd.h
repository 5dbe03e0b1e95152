// Owning descriptor for the simulator's implementation files (kernel and TEE side).
#ifndef NORV_SIM_UNIQUE_FD_H
#define NORV_SIM_UNIQUE_FD_H

#include <unistd.h>

namespace norv_sim {

// Owns one descriptor and closes it on destruction or replacement; -1 means empty. A move goes
// through release(), which empties the source, so two objects never close the same descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // The argument must not be the descriptor already held: it would be closed and then kept.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace norv_sim

#endif
