// SPDX-License-Identifier: BSD-2-Clause
// Controls that reach a process through its environment, read when the
// secure world is loaded: trace file, injected failures, session cost, keys,
// the trusted application's build, and the exit line. The child runs on OP-TEE's libteec in the sandbox, with
// the preload that this test process entered it with.
#include <gtest/gtest.h>

#include <norv_sim_platform.h>
#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <sstream>

#include "run_program.h"
#include "sim_tee_fixture.h"
#include "traced_types.h"

namespace sim_tee_test {
namespace {

// Lines of a trace file.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string word(const std::string &line) { return line.substr(0, line.find(' ')); }

// One setting of a variable, and what the child's firmware load then prints.
struct LoadFwCase {
    const char *value;  // nullptr: not set
    const char *out;
    bool complains;  // a line on stderr names the variable
};

class EnvironmentTest : public ::testing::Test {
protected:
    void TearDown() override { unlink(trace_.c_str()); }
    ProgramResult child(const char *mode, std::vector<std::string> env = {}) {
        env.push_back("NORV_SIM_TEE_TRACE=" + trace_);
        return run_program({NORV_SIM_TEE_ENV_CHILD, mode}, env);
    }
    // The load_fw child under each setting of `variable`.
    void expectLoadFwUnder(const std::string &variable, std::initializer_list<LoadFwCase> cases) {
        for (const LoadFwCase &c : cases) {
            SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
            std::vector<std::string> env;
            if (c.value != nullptr) env.push_back(variable + "=" + c.value);
            const ProgramResult r = child("load_fw", env);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err.find(variable) != std::string::npos, c.complains) << r.err;
        }
    }
    std::string trace_ = temp_path("trace");
};

TEST_F(EnvironmentTest, TraceFileIsAppendedLineByLineAndEndsWithTheExitLine) {
    write_file(trace_, "earlier line\n");
    const ProgramResult r = child("session", {"NORV_SIM_TEE_OPEN_SESSION_US=500"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(read_file(trace_));
    // One line from before, six calls and the exit line make 8.
    ASSERT_EQ(lines.size(), 8u) << read_file(trace_);
    EXPECT_EQ(lines[0], "earlier line");
    const std::vector<std::string> words = {"initialize", "open_session", "invoke",  "invoke",
                                            "close_session", "finalize"};
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(word(lines[i + 1]), words[i]) << lines[i + 1];
    EXPECT_EQ(lines[7], "exit contexts=0 sessions=0 shms=0 faults=0");

    ASSERT_EQ(child("session").exit_code, 0);
    // The second run adds six calls and its own exit line, 7 more on top of the 8.
    EXPECT_EQ(lines_of(read_file(trace_)).size(), 15u) << "a second process appends";
}

TEST_F(EnvironmentTest, ExitLineReportsWhatIsStillLiveAndTheFaults) {
    ASSERT_EQ(child("leak").exit_code, 0);
    EXPECT_EQ(lines_of(read_file(trace_)).back(), "exit contexts=1 sessions=1 shms=0 faults=0");

    unlink(trace_.c_str());
    const ProgramResult r = child("fault");
    const std::vector<std::string> lines = lines_of(read_file(trace_));
    ASSERT_EQ(lines.size(), 7u) << read_file(trace_);
    const std::string session = trace_field(lines[1], "session");
    EXPECT_EQ(lines[3], "close_session session=" + session);
    const std::string fault = "fault close_session session=" + session + " not live";
    EXPECT_EQ(lines[4], fault);
    EXPECT_EQ(lines[6], "exit contexts=0 sessions=0 shms=0 faults=1");
    EXPECT_NE(r.err.find(fault), std::string::npos) << r.err;
}

TEST_F(EnvironmentTest, FailRulesFromTheEnvironment) {
    ProgramResult r = child("session", {"NORV_SIM_TEE_FAIL=invoke/2=0xffff000c,2,once"});
    EXPECT_EQ(r.out, "invoke=0xffff000c\ninvoke=0x0\n");
    EXPECT_NE(read_file(trace_).find(" cmd=2 " + norv_test::traced_types(norv::kTeeParamAttrNone) +
                                     " result=0xffff000c origin=2"),
              std::string::npos)
        << read_file(trace_);

    r = child("session", {"NORV_SIM_TEE_FAIL=invoke/2"});
    EXPECT_EQ(r.out, "invoke=0x0\ninvoke=0x0\n");
    EXPECT_NE(r.err.find("NORV_SIM_TEE_FAIL"), std::string::npos) << r.err;
}

// The rewritten descriptor: what an application that misuses its output
// record would find there; malformed text is ignored with a line on stderr.
TEST_F(EnvironmentTest, LoadFwDescriptorFdIsRewrittenWhenAsked) {
    expectLoadFwUnder("NORV_SIM_TEE_LOAD_FW_DESC_FD",
                      {{nullptr, "load_fw=0x0 fd=42\n", false},
                       {"7", "load_fw=0x0 fd=7\n", false},
                       {"-1", "load_fw=0x0 fd=-1\n", false},
                       {"7x", "load_fw=0x0 fd=42\n", true}});
}

// The trusted application's build comes from the environment: the bring-up
// build refuses the firmware that the product build (the default) loads;
// text that names neither is ignored with a line on stderr.
TEST_F(EnvironmentTest, TaBuildIsInstalledWhenAsked) {
    expectLoadFwUnder("NORV_SIM_TEE_TA",
                      {{nullptr, "load_fw=0x0 fd=42\n", false},
                       {"product", "load_fw=0x0 fd=42\n", false},
                       {"bringup", "load_fw=0xffff0001 fd=42\n", false},
                       {"bring-up", "load_fw=0x0 fd=42\n", true}});
}

// A command at its gate waits, after its parameter checks and before the
// trusted application, until the test writes a byte to the FIFO; each
// invocation of the command waits anew.
TEST_F(EnvironmentTest, GateHoldsTheCommandUntilTheTestLetsItGo) {
    const std::string fifo = temp_path("gate");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string gate = "NORV_SIM_TEE_GATE=2:" + fifo, trace = "NORV_SIM_TEE_TRACE=" + trace_;
    const char *const argv[] = {NORV_SIM_TEE_ENV_CHILD, "session", nullptr};
    const char *const env[] = {gate.c_str(), trace.c_str(), nullptr};
    std::unique_ptr<norv_sim_process, void (*)(norv_sim_process *)> process(
        norv_sim_process_start(argv, env, nullptr), norv_sim_process_destroy);
    ASSERT_NE(process, nullptr);
    auto invokes = [&] {
        size_t n = 0;
        for (const std::string &line : lines_of(read_file(trace_))) n += word(line) == "invoke";
        return n;
    };
    for (size_t waiting = 0; waiting < 2; ++waiting) {
        SCOPED_TRACE(waiting);
        // Opening for writing succeeds once the command opened the gate.
        int w = -1;
        for (int i = 0; i < 1000 && w < 0; ++i) {
            w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w < 0) usleep(10000);
        }
        ASSERT_GE(w, 0) << "the command never reached its gate";
        EXPECT_EQ(invokes(), waiting) << "the waiting command finished";
        EXPECT_EQ(write(w, "g", 1), 1);
        close(w);
        // The command goes on, and closes the gate before the next opens it.
        for (int i = 0; i < 1000 && invokes() == waiting; ++i) usleep(10000);
        EXPECT_EQ(invokes(), waiting + 1);
    }
    const int status = norv_sim_process_wait(process.get(), 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << norv_sim_process_output(process.get(), 0);
    EXPECT_EQ(std::string(norv_sim_process_output(process.get(), 0)), "invoke=0x0\ninvoke=0x0\n");
    unlink(fifo.c_str());
}

TEST_F(EnvironmentTest, KeysAreTheTrustedApplicationsDocumentedTestKeys) {
    // Oracle copy: ASCII "norv-sim-fw-key!" and "norv-sim-content", as ta/README.md says.
    EXPECT_EQ(child("keys").out, "fw=6e6f72762d73696d2d66772d6b657921\ncontent=6e6f72762d73696d2d636f6e74656e74\n");
}

}  // namespace
}  // namespace sim_tee_test
