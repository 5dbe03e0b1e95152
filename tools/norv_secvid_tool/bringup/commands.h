/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The subcommands of norv_secvid_tool. Each takes its split arguments (the
 * positional count is already checked against the command table) and
 * returns an exit code of cli.h; results go to stdout as key=value lines,
 * errors to stderr.
 */
#ifndef NORV_SECVID_TOOL_COMMANDS_H
#define NORV_SECVID_TOOL_COMMANDS_H

#include <cstdint>
#include <string>

#include "cli.h"
#include "resources.h"

namespace bringup {

int runCheck(const Args &args);
int runInitHw(const Args &args);
int runLoadFw(const Args &args);
int runAlloc(const Args &args);
int runDecrypt(const Args &args);
int runDump(const Args &args);

/*
 * Has the trusted application copy the first `size` bytes of the buffer
 * `fd` into memory and writes them to `path`. Shared by dump and
 * decrypt --dump; `command` names the caller in messages.
 */
int dumpToFile(const char *command, const Session &session, int fd, uint64_t size, const std::string &path);

}  // namespace bringup

#endif
