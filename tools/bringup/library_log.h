/*
 * The library's log lines of a stretch of calls. The library writes them to
 * standard output; while a LibraryLog is open they go to a memory file
 * instead, and when it ends they are passed on to standard output unchanged
 * (or dropped), and kept so that the tool can read the TEE's answer from
 * them (tee_result.h).
 */
#ifndef NORV_SECVID_TOOL_LIBRARY_LOG_H
#define NORV_SECVID_TOOL_LIBRARY_LOG_H

#include <string>

#include "unique_fd.h"

namespace bringup {

class LibraryLog {
public:
    enum Lines { kPassOn, kDrop };

    explicit LibraryLog(Lines lines = kPassOn);
    LibraryLog(const LibraryLog &) = delete;
    LibraryLog &operator=(const LibraryLog &) = delete;
    ~LibraryLog() { end(); }

    /*
     * Restores standard output and hands the lines on; returns every line
     * collected. Later calls return the same text. When standard output
     * could not be redirected the lines went straight to it and the text is
     * empty.
     */
    const std::string &end();

private:
    Lines lines_;
    norv::UniqueFd saved_;   // standard output while the log is open
    norv::UniqueFd memory_;  // where the library's lines go meanwhile
    std::string text_;
};

}  // namespace bringup

#endif
