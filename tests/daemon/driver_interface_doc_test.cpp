// SPDX-License-Identifier: BSD-2-Clause
// The log examples of docs/driver-interface.md, checked against what the
// daemon prints. Each example is a fenced block after a comment
// "<!-- example: NAME -->"; NAME picks the scenario below. The block holds
// the whole output of the scenario's request, line by line, where "<line>"
// stands for a source line number and "<fd>" and "<id>" for a descriptor
// number and a buffer id.
#include <ctype.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "daemon_fixture.h"

namespace norv_test {
namespace {

// Example name -> its documented lines.
std::map<std::string, Strings> documentedExamples()
{
    std::ifstream in(NORV_DRIVER_INTERFACE_DOC);
    std::map<std::string, Strings> examples;
    const std::string open = "<!-- example: ", close = " -->";
    std::string line, name;
    bool inBlock = false;
    while (std::getline(in, line)) {
        const bool fence = line.rfind("```", 0) == 0;
        if (!inBlock && line.rfind(open, 0) == 0 && line.size() > open.size() + close.size() &&
            line.compare(line.size() - close.size(), close.size(), close) == 0) {
            name = line.substr(open.size(), line.size() - open.size() - close.size());
        } else if (!name.empty() && fence) {
            inBlock = !inBlock;
            if (inBlock)
                examples[name];
            else
                name.clear();
        } else if (inBlock) {
            examples[name].push_back(line);
        }
    }
    return examples;
}

// Whether a printed line is the documented one, whose placeholders stand
// for numbers.
bool matches(const std::string &printed, const std::string &documented)
{
    size_t p = 0, d = 0;
    while (d < documented.size()) {
        size_t placeholder = 0;
        for (const std::string name : {"<line>", "<fd>", "<id>"})
            if (documented.compare(d, name.size(), name) == 0)
                placeholder = name.size();
        if (placeholder > 0) {
            const size_t digits = p;
            while (p < printed.size() && isdigit(static_cast<unsigned char>(printed[p])))
                ++p;
            if (p == digits)
                return false;
            d += placeholder;
        } else if (p < printed.size() && printed[p] == documented[d]) {
            ++p;
            ++d;
        } else {
            return false;
        }
    }
    return p == printed.size();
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
            EXPECT_TRUE(matches(printed[i], documented[i]))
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

// The daemon's man page names the environment that a build with readiness
// notification reads (NOTIFY_SOCKET), and -h as the program takes it.
TEST(ManPage, NamesWhatTheDaemonReads)
{
    std::ifstream in(NORV_DAEMON_MAN_PAGE);
    ASSERT_TRUE(in.good()) << NORV_DAEMON_MAN_PAGE;
    std::string section, line;
    std::map<std::string, std::string> sections;
    while (std::getline(in, line)) {
        if (line.rfind(".SH ", 0) == 0)
            section = line.substr(4);
        else
            sections[section] += line + "\n";
    }
    EXPECT_NE(sections["ENVIRONMENT"].find(".B NOTIFY_SOCKET\n"), std::string::npos) << sections["ENVIRONMENT"];
    EXPECT_EQ(sections["DESCRIPTION"].find("reads no environment"), std::string::npos);
    EXPECT_NE(sections["SYNOPSIS"].find("\\-h "), std::string::npos) << sections["SYNOPSIS"];
    EXPECT_NE(sections["OPTIONS"].find(".BR \\-h \", \" \\-\\-help\n"), std::string::npos) << sections["OPTIONS"];
}

}  // namespace
}  // namespace norv_test
