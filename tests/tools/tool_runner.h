/* SPDX-License-Identifier: BSD-2-Clause */
// Runs norv_secvid_tool as a child process, with its standard output and
// standard error kept apart, and reads what the simulated TEE recorded of it.
#ifndef NORV_TOOL_RUNNER_H
#define NORV_TOOL_RUNNER_H

#include <string>
#include <vector>

struct ToolRun {
    int exitCode = -1;      // -1 when the tool did not exit normally
    std::string out;        // standard output
    std::string err;        // standard error
    std::string exitLine;   // the simulated TEE's "exit ..." trace line
};

// `env` entries ("NAME=value") are added to the environment the tool inherits
// (inside the sandbox, that includes the simulated platform's preload).
// `obeyFileModes` drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the
// tool's bounding set, so that the sandbox's root is refused files as an
// ordinary user would be (exit code -1 when that cannot be done). `uid` >= 0
// runs the tool as that user, with that group and no supplementary groups
// (exit code -1 when the sandbox maps no such user:
// norv_sim_sandbox_can_setuid).
ToolRun runTool(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                bool obeyFileModes = false, int uid = -1);

// What every run must leave behind in the simulated TEE: nothing live, no fault.
constexpr const char kCleanExit[] = "exit contexts=0 sessions=0 shms=0 faults=0";

#endif
