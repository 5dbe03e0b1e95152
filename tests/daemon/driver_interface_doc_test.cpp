// The log examples of docs/driver-interface.md, checked against what the
// daemon prints. Each example is a fenced block after a comment
// "<!-- example: NAME -->"; NAME picks the scenario below. The block holds
// the whole output of the scenario's request, line by line, where "<line>"
// stands for a source line number and "<fd>" and "<id>" for a descriptor
// number and a buffer id.
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon_fixture.h"

namespace norv_test {
namespace {

// Example name -> its documented lines.
std::map<std::string, Strings> documentedExamples()
{
    std::ifstream in(NORV_DRIVER_INTERFACE_DOC);
    std::map<std::string, Strings> examples;
    const std::regex marker("<!-- example: ([a-z-]+) -->");
    std::string line, name;
    bool inBlock = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!inBlock && std::regex_match(line, m, marker)) {
            name = m[1];
        } else if (!name.empty() && !inBlock && line.rfind("```", 0) == 0) {
            inBlock = true;
            examples[name];
        } else if (inBlock && line.rfind("```", 0) == 0) {
            inBlock = false;
            name.clear();
        } else if (inBlock) {
            examples[name].push_back(line);
        }
    }
    return examples;
}

// A documented line as a pattern: its text, with the placeholders for numbers.
std::regex linePattern(const std::string &documented)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern = std::regex_replace(documented, special, R"(\$&)");
    for (const char *placeholder : {"<line>", "<fd>", "<id>"})
        for (size_t at; (at = pattern.find(placeholder)) != std::string::npos;)
            pattern.replace(at, strlen(placeholder), "[0-9]+");
    return std::regex(pattern);
}

class DocumentedLog : public DaemonTest {
protected:
    // The output of the scenario's request: the lines of the daemon and the
    // library, without the barrier's.
    Strings scenario(const std::string &name)
    {
        if (name == "firmware-load") {
            // 64 pages of firmware, version 1.2.
            installFirmware("vpu/vpu_fw.bin", std::string(64 * 4096, 'f'), 1, 2);
            startDaemon();
            sendRequest({"TYPE=firmware", "FIRMWARE=vpu/vpu_fw.bin.enc", "NUMCORES=2"});
        } else if (name == "no-session") {
            // What a TEE without its supplicant answers.
            startDaemon({"NORV_SIM_TEE_FAIL=open_session=0xffff000e,2,1"});
            sendRequest(hardwareKeys());
        } else if (name == "refused-path") {
            startDaemon();
            sendRequest(hardwareKeys(), "/devices/platform/../norv-vpu");
        } else {
            ADD_FAILURE() << "no scenario for the example " << name;
            return {};
        }
        norv_sim_reply reply;
        while (nextReply(vpu_, &reply, 0))
            if (reply.held_fd >= 0)
                close(reply.held_fd);
        stopDaemon();
        return outputLines();
    }
};

TEST_F(DocumentedLog, ExamplesAreWhatTheDaemonPrints)
{
    const std::map<std::string, Strings> examples = documentedExamples();
    ASSERT_EQ(examples.size(), 3u) << "examples found in " << NORV_DRIVER_INTERFACE_DOC;
    for (const auto &[name, documented] : examples) {
        SCOPED_TRACE(name);
        const Strings printed = scenario(name);
        ASSERT_EQ(printed.size(), documented.size()) << ::testing::PrintToString(printed);
        for (size_t i = 0; i < printed.size(); ++i)
            EXPECT_TRUE(std::regex_match(printed[i], linePattern(documented[i])))
                << "printed:    " << printed[i] << "\ndocumented: " << documented[i];
        // The next scenario starts from scratch.
        norv_sim_process_destroy(daemon_);
        daemon_ = nullptr;
        stopped_ = false;
        norv_sim_vpu_destroy(vpu_);
        norv_sim_vpu_destroy(barrier_);
        ASSERT_EQ(norv_sim_sandbox_reset(), 0);
        vpu_ = norv_sim_vpu_create(kVpuDevpath);
        barrier_ = norv_sim_vpu_create(kBarrierDevpath);
    }
}

}  // namespace
}  // namespace norv_test
