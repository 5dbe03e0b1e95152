/*
 * Owners for what the subcommands open: descriptors and the library session.
 * Every path out of a subcommand releases them.
 */
#ifndef NORV_SECVID_TOOL_RESOURCES_H
#define NORV_SECVID_TOOL_RESOURCES_H

#include <unistd.h>

#include <utility>

#include "norv_secvid_ca.h"

namespace bringup {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

/* A session with the secure video trusted application; closing it releases every registration. */
class Session {
public:
    Session() : handle_(norv_secvid_open_session()) {}
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() { norv_secvid_close_session(handle_); }

    norv_secvid_context *get() const { return handle_; }
    bool valid() const { return handle_ != nullptr; }

private:
    norv_secvid_context *handle_;
};

}  // namespace bringup

#endif
