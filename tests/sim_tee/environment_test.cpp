// SPDX-License-Identifier: BSD-2-Clause
// Controls that reach a process through its environment, read when the
// secure world is loaded: trace file, injected failures, session cost, keys,
// and the exit line. The child runs on OP-TEE's libteec in the sandbox, with
// the preload that this test process entered it with.
#include <gtest/gtest.h>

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

class EnvironmentTest : public ::testing::Test {
protected:
    void TearDown() override { unlink(trace_.c_str()); }
    ProgramResult child(const char *mode, std::vector<std::string> env = {}) {
        env.push_back("NORV_SIM_TEE_TRACE=" + trace_);
        return run_program({NORV_SIM_TEE_ENV_CHILD, mode}, env);
    }
    std::string trace_ = temp_path("trace");
};

TEST_F(EnvironmentTest, TraceFileIsAppendedLineByLineAndEndsWithTheExitLine) {
    write_file(trace_, "earlier line\n");
    const ProgramResult r = child("session", {"NORV_SIM_TEE_OPEN_SESSION_US=500"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(read_file(trace_));
    ASSERT_EQ(lines.size(), 8u) << read_file(trace_);
    EXPECT_EQ(lines[0], "earlier line");
    const std::vector<std::string> words = {"initialize", "open_session", "invoke",  "invoke",
                                            "close_session", "finalize"};
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(word(lines[i + 1]), words[i]) << lines[i + 1];
    EXPECT_EQ(lines[7], "exit contexts=0 sessions=0 shms=0 faults=0");

    ASSERT_EQ(child("session").exit_code, 0);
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

TEST_F(EnvironmentTest, KeysAreTheTrustedApplicationsDocumentedTestKeys) {
    // Oracle copy: ASCII "norv-sim-fw-key!" and "norv-sim-content", as ta/README.md says.
    EXPECT_EQ(child("keys").out, "fw=6e6f72762d73696d2d66772d6b657921\ncontent=6e6f72762d73696d2d636f6e74656e74\n");
}

}  // namespace
}  // namespace sim_tee_test
