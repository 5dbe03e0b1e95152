// SPDX-License-Identifier: BSD-2-Clause
// The launcher: output, signals, exit status and the child's descriptors.
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim_kernel_fixture.h"

namespace {

using Process = std::unique_ptr<norv_sim_process, void (*)(norv_sim_process *)>;

// Ties the child to norv_sim_process_destroy, so that a test left early by a failed ASSERT still
// gives up its process. Both arrays end with nullptr, and env may be null. A failed start yields
// an empty pointer, which the callers check before use.
Process start(const char *const *argv, const char *const *env = nullptr) {
    return Process(norv_sim_process_start(argv, env, nullptr), norv_sim_process_destroy);
}

TEST(Launcher, CountsTheChildsBuffersAndSignalsIt) {
    const char *argv[] = {NORV_SIM_KERNEL_PROBE, "hold", NORV_SIM_HEAP_VPU_PRIVATE, "4096", nullptr};
    Process p = start(argv);
    ASSERT_TRUE(p);
    char line[64];
    // The probe prints this line after its allocation, so once it has been read the buffer is sure
    // to be open and can be counted.
    ASSERT_EQ(norv_sim_process_read_line(p.get(), line, sizeof line, 10000), 1);
    EXPECT_STREQ(line, "holding");
    int dmabufs = -1;
    // 0, 1, 2 and the buffer: nothing of the test leaks into the child.
    EXPECT_EQ(norv_sim_process_count_fds(p.get(), &dmabufs), 4);
    EXPECT_EQ(dmabufs, 1);

    // A wait that runs out of time returns -1 and leaves the child running, so it can still be
    // signalled and waited for again.
    EXPECT_EQ(norv_sim_process_wait(p.get(), 50), -1) << "still running";
    ASSERT_EQ(norv_sim_process_signal(p.get(), SIGTERM), 0);
    int status = norv_sim_process_wait(p.get(), 10000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(norv_sim_process_read_line(p.get(), line, sizeof line, 100), 0) << "end of output";
}

TEST(Launcher, EnvironmentAndOutput) {
    const char *argv[] = {"/bin/sh", "-c", "echo \"$NORV_PROBE_VALUE\"; echo err >&2; printf tail", nullptr};
    const char *env[] = {"NORV_PROBE_VALUE=42", nullptr};
    Process p = start(argv, env);
    ASSERT_TRUE(p);
    EXPECT_EQ(WEXITSTATUS(norv_sim_process_wait(p.get(), 10000)), 0);
    // Taking the whole output does not use it up: the line reads below still start at "42".
    const std::string out = norv_sim_process_output(p.get(), 0);
    EXPECT_EQ(out.rfind("42\n", 0), 0u) << out;
    EXPECT_NE(out.find("err\n"), std::string::npos) << "stderr on the same pipe: " << out;
    char line[64];
    // The child has ended by now, so its lines need no waiting and a timeout of 0 is enough.
    ASSERT_EQ(norv_sim_process_read_line(p.get(), line, sizeof line, 0), 1);
    EXPECT_STREQ(line, "42");
    // Steps over the "err" line.
    ASSERT_EQ(norv_sim_process_read_line(p.get(), line, sizeof line, 0), 1);
    ASSERT_EQ(norv_sim_process_read_line(p.get(), line, sizeof line, 0), 1);
    EXPECT_STREQ(line, "tail") << "a last line without newline";
}

// stdout on the launcher's pipe is fully buffered, as a daemon's is under
// systemd; NORV_SIM_STDOUT_LINEBUF=1 (the preload) makes each line readable
// when it is written, as stdbuf -oL does.
TEST(Launcher, StdoutLineBufferedOnRequest) {
    const struct {
        const char *env;
        bool line_while_running;
    } cases[] = {{"NORV_SIM_STDOUT_LINEBUF=1", true}, {"NORV_SIM_STDOUT_LINEBUF=0", false}};
    for (const auto &c : cases) {
        const char *argv[] = {NORV_SIM_KERNEL_PROBE, "print", nullptr};
        const char *env[] = {c.env, nullptr};
        Process p = start(argv, env);
        ASSERT_TRUE(p) << c.env;
        char line[64] = "";
        // A line that is expected ends the read as soon as it arrives, so 10 seconds is only a
        // limit. Its absence can only be shown by sitting out the timeout, which is therefore kept
        // to 300 ms.
        EXPECT_EQ(norv_sim_process_read_line(p.get(), line, sizeof line, c.line_while_running ? 10000 : 300),
                  c.line_while_running ? 1 : 0)
            << c.env << ": " << line;
        if (c.line_while_running) {
            EXPECT_STREQ(line, "printed");
        }
        // Exiting would flush stdout, so the child must still be alive for the result to say
        // anything about buffering.
        EXPECT_EQ(norv_sim_process_wait(p.get(), 0), -1) << c.env << ": still running";
    }
}

TEST(Launcher, ExecFailureIsReported) {
    const char *argv[] = {"/nonexistent/program", nullptr};
    // The start call itself reports the failed exec, with a null result and errno, rather than a
    // child that exits later.
    errno = 0;
    EXPECT_EQ(norv_sim_process_start(argv, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
