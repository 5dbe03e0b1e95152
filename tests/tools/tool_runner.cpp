// SPDX-License-Identifier: BSD-2-Clause
#include "tool_runner.h"
#include "tool_test_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/capability.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "unique_fd.h"

namespace {

// Forks and execs the tool with two pipes as its standard output and error, drains both in one
// poll loop until each reaches end of file, then reaps it and fills a ToolRun. The child learns
// the name of a temporary trace file through NORV_SIM_TEE_TRACE. Once it is reaped, lastExitLine
// returns the last line of that file that starts with "exit ", or an empty string when there is
// none.
std::string lastExitLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line, exitLine;
    while (std::getline(in, line))
        if (line.rfind("exit ", 0) == 0)
            exitLine = line;
    return exitLine;
}

}  // namespace

ToolRun runTool(const std::vector<std::string> &args, const std::vector<std::string> &env, bool obeyFileModes,
                int uid)
{
    ToolRun run;
    char tracePath[] = "/tmp/norv-tool-trace.XXXXXX";
    if (!norv::UniqueFd(mkstemp(tracePath)).valid())
        return run;

    // Read ends first, write ends second, for stdout and stderr.
    norv::UniqueFd pipes[2][2];
    for (auto &p : pipes) {
        int ends[2];
        // Close-on-exec hides these descriptors from the tool; the copies that dup2 makes at 1 and
        // 2 do not carry the flag and survive execvp.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            unlink(tracePath);
            return run;
        }
        p[0].reset(ends[0]);
        p[1].reset(ends[1]);
    }
    // A cross build runs the tool behind the emulator that runs this test.
    const char *const emulator[] = {NORV_TOOL_EMULATOR_WORDS nullptr};
    std::vector<std::string> argvText;
    for (const char *const *word = emulator; *word != nullptr; ++word)
        argvText.push_back(*word);
    argvText.push_back(NORV_SECVID_TOOL_PATH);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of argvText, so that vector must not change from here on.
    for (auto &a : argvText)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string traceEnv = std::string("NORV_SIM_TEE_TRACE=") + tracePath;

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipes[0][1].get(), 1);
        dup2(pipes[1][1].get(), 2);
        putenv(const_cast<char *>(traceEnv.c_str()));
        for (const auto &e : env)
            putenv(const_cast<char *>(e.c_str()));
        // The drop needs privileges that the setuid below gives up, so it comes first; it takes
        // effect when execvp recomputes the capabilities.
        if (obeyFileModes && (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                              prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            _exit(126);
        // Groups change before the user, because an ordinary user may no longer change them.
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                         setuid(static_cast<uid_t>(uid)) != 0))
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent holds a write end, read would never report end of file.
    pipes[0][1].reset();
    pipes[1][1].reset();

    struct pollfd fds[2] = {{pipes[0][0].get(), POLLIN, 0}, {pipes[1][0].get(), POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        // A tool that hangs is a failure, not a stuck test run.
        if (poll(fds, 2, 30000) <= 0) {
            // The 30 seconds restart with every event, so only a silent tool is killed; exitCode
            // then stays -1.
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof(chunk));
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else {
                pipes[i][0].reset();
                // poll skips negative descriptors and clears their revents.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 126 is the child's own sign of a failed setup, so it counts as no exit only when such a
    // setup was asked for.
    if (WIFEXITED(status) && !((obeyFileModes || uid >= 0) && WEXITSTATUS(status) == 126))
        run.exitCode = WEXITSTATUS(status);
    run.exitLine = lastExitLine(tracePath);
    unlink(tracePath);
    return run;
}
