// SPDX-License-Identifier: BSD-2-Clause
// NORV_SIM_STDOUT_LINEBUF=1 makes standard output line-buffered before main
// runs, so a test can follow a program's log lines through a pipe while it
// runs (stdbuf -oL does the same). The program's own code is unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void line_buffer_stdout() {
    const char *v = std::getenv("NORV_SIM_STDOUT_LINEBUF");
    if (v != nullptr && std::strcmp(v, "1") == 0) std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

}  // namespace
