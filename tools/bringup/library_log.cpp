#include "library_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace bringup {

LibraryLog::LibraryLog(Lines lines) : lines_(lines)
{
    // What the tool printed so far goes out before the redirection.
    fflush(stdout);
    // A memory file rather than a pipe: it never fills up, so the library
    // cannot block on its own log.
    memory_.reset(memfd_create("norv_secvid_tool-log", MFD_CLOEXEC));
    saved_.reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!memory_.valid() || !saved_.valid() || dup2(memory_.get(), STDOUT_FILENO) < 0) {
        memory_.reset();
        saved_.reset();
    }
}

const std::string &LibraryLog::end()
{
    if (!saved_.valid())
        return text_;
    fflush(stdout);
    dup2(saved_.get(), STDOUT_FILENO);
    saved_.reset();
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(memory_.get(), chunk, sizeof(chunk), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text_.append(chunk, static_cast<size_t>(got));
        at += got;
    }
    memory_.reset();
    if (lines_ == kPassOn) {
        fwrite(text_.data(), 1, text_.size(), stdout);
        fflush(stdout);
    }
    return text_;
}

}  // namespace bringup
