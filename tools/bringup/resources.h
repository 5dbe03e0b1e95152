/*
 * Owners for what the subcommands open: descriptors (the project's one
 * owning descriptor type) and the library session. Every path out of a
 * subcommand releases them.
 */
#ifndef NORV_SECVID_TOOL_RESOURCES_H
#define NORV_SECVID_TOOL_RESOURCES_H

#include <string>

#include "library_log.h"
#include "norv_secvid_ca.h"
#include "tee_result.h"
#include "unique_fd.h"

namespace bringup {

using norv::UniqueFd;

/*
 * A session with the secure video trusted application; closing it releases
 * every registration. When none could be opened, failure() says why.
 */
class Session {
public:
    Session()
    {
        LibraryLog log;
        handle_ = norv_secvid_open_session();
        if (handle_ == nullptr)
            failure_ = sessionFailure(log.end());
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() { norv_secvid_close_session(handle_); }

    norv_secvid_context *get() const { return handle_; }
    bool valid() const { return handle_ != nullptr; }
    const std::string &failure() const { return failure_; }

private:
    norv_secvid_context *handle_;
    std::string failure_;
};

}  // namespace bringup

#endif
