/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Where the library's log lines go while check runs. The library logs on
 * stdout; check's stdout carries its results alone (one JSON document with
 * --json), so for the checks' length the library's lines go elsewhere.
 */
#ifndef NORV_TOOL_LIBRARY_LINES_H
#define NORV_TOOL_LIBRARY_LINES_H

#include "unique_fd.h"

namespace bringup {

class LibraryLines {
public:
    enum class To { kStderr, kNowhere };
    // Flushes stdout and points its descriptor at stderr or /dev/null; the
    // destructor flushes and restores it. Stays as it was when that fails.
    explicit LibraryLines(To to);
    ~LibraryLines();
    LibraryLines(const LibraryLines &) = delete;
    LibraryLines &operator=(const LibraryLines &) = delete;

private:
    norv::UniqueFd saved_;
};

}  // namespace bringup

#endif
