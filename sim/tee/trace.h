/* SPDX-License-Identifier: BSD-2-Clause */
// The simulator's call trace: the last 10000 lines kept in memory and, when a
// trace file was named, every line appended to it.
#ifndef NORV_SIM_TEE_TRACE_H
#define NORV_SIM_TEE_TRACE_H

#include <string>

namespace norv_sim_tee::trace {

// Appends every later line to `path` as well (O_APPEND, created if missing).
void open_file(const char *path);
// Records one line; `text` carries no newline.
void emit(const std::string &text);
std::string snapshot();
void clear();

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace norv_sim_tee::trace

#endif
