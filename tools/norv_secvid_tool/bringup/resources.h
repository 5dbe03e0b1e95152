/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Owners for what the subcommands open: descriptors (the project's one
 * owning descriptor type) and the library session. Every path out of a
 * subcommand releases them.
 */
#ifndef NORV_SECVID_TOOL_RESOURCES_H
#define NORV_SECVID_TOOL_RESOURCES_H

#include <cstring>
#include <string>

#include "norv_secvid_ca.h"
#include "session_probe.h"
#include "unique_fd.h"

namespace bringup {

using norv::UniqueFd;

/*
 * A session with the secure video trusted application; closing it releases
 * every registration. When none could be opened, failure() says why.
 */
class Session {
public:
    Session() : handle_(norv_secvid_open_session())
    {
        if (handle_ == nullptr)
            failure_ = "cannot open a session with the secure video trusted application: " + sessionFailure();
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() { norv_secvid_close_session(handle_); }

    norv_secvid_context *get() const { return handle_; }
    bool valid() const { return handle_ != nullptr; }
    const std::string &failure() const { return failure_; }
    /* The TEE's answer to the latest command (call NONE when it never reached the TEE). */
    norv_secvid_result lastResult() const
    {
        norv_secvid_result answer;
        memset(&answer, 0, sizeof(answer));
        norv_secvid_last_result(handle_, &answer);
        return answer;
    }

private:
    // The library logs the refusal but keeps no answer without a session: one probe asks again.
    static std::string sessionFailure()
    {
        const SessionProbe probe = probeSession();
        if (probe.stage == SessionProbe::kOpened)
            return "a second attempt at once succeeded: the TEE's refusal passed (see the library's line above)";
        return diagnose(probe).text();
    }

    norv_secvid_context *handle_;
    std::string failure_;
};

}  // namespace bringup

#endif
