// SPDX-License-Identifier: BSD-2-Clause
#include "library_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace bringup {

LibraryLines::LibraryLines(To to)
{
    fflush(stdout);
    const norv::UniqueFd nowhere(to == To::kNowhere ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1);
    const int target = to == To::kNowhere ? nowhere.get() : STDERR_FILENO;
    if (target < 0)
        return;
    saved_.reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    if (saved_.valid() && dup2(target, STDOUT_FILENO) < 0)
        saved_.reset();
}

LibraryLines::~LibraryLines()
{
    if (!saved_.valid())
        return;
    fflush(stdout);
    dup2(saved_.get(), STDOUT_FILENO);
}

}  // namespace bringup
