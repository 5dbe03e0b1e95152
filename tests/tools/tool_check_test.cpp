// SPDX-License-Identifier: BSD-2-Clause
// norv_secvid_tool check on the simulated platform: everything present
// passes; each fault, made in turn, fails its own check, with a remedy, and
// no other (the checks that depend on it are skipped).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "norv_secvid_ca.h"
#include "norv_sim_platform.h"
#include "tool_runner.h"
#include "tool_test_paths.h"

namespace {

// The checks in the order the tool prints them.
const char *const kCheckIds[] = {"libteec",           "tee-device",   "tee-driver",         "tee-supplicant",
                                 "ta-session",        "heap-vpu_private", "heap-vpu_protected", "heap-media_protected",
                                 "register-fd",       "vpu-device",   "daemon"};

// One printed result. rest is everything after the id, with its leading spaces kept.
struct Line {
    std::string verdict, id, rest;
};

// Keeps the lines that start with a verdict followed by an id and passes over the others: the
// summary "11 passed, ..." starts with 11 and is dropped. The tool's order is kept, so callers can
// compare by index with kCheckIds.
std::vector<Line> checkLines(const std::string &out)
{
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        Line line;
        // Extraction skips the padding between the columns, so their width does not matter here.
        if (words >> line.verdict >> line.id && (line.verdict == "PASS" || line.verdict == "FAIL" ||
                                                 line.verdict == "SKIP")) {
            std::getline(words, line.rest);
            lines.push_back(line);
        }
    }
    return lines;
}

class ToolCheck : public testing::Test {
protected:
    void SetUp() override
    {
        // Comes before anything is started. Cases unlink heaps and device nodes or change their
        // modes, and TearDown puts none of that back.
        ASSERT_EQ(norv_sim_sandbox_reset(), 0);
        const char *supplicant[] = {NORV_SIM_TEE_SUPPLICANT_PATH, nullptr};
        supplicant_ = norv_sim_process_start(supplicant, nullptr, nullptr);
        ASSERT_NE(supplicant_, nullptr);
        vpu_ = norv_sim_vpu_create("/devices/platform/soc/38300000.vpu");
        ASSERT_NE(vpu_, nullptr);
        const char *daemon[] = {NORV_SECVID_DAEMON_PATH, nullptr};
        daemon_ = norv_sim_process_start(daemon, nullptr, nullptr);
        ASSERT_NE(daemon_, nullptr);
        bool listening = false;
        // Polls every 5 ms, 2000 times at most, so it gives up after about ten seconds. The
        // assignment inside the condition keeps the last answer for the assertion below.
        for (int i = 0; i < 2000 && !(listening = norv_sim_uevent_listener(0) != 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(listening) << "the daemon never joined the uevent group";
        waitForSupplicantName();
    }
    void TearDown() override
    {
        stopDaemon();
        norv_sim_process_destroy(supplicant_);
        norv_sim_vpu_destroy(vpu_);
    }

    // The stand-in renames itself once it holds its device.
    void waitForSupplicantName()
    {
        const std::string comm = "/proc/" + std::to_string(norv_sim_process_pid(supplicant_)) + "/comm";
        for (int i = 0; i < 2000; ++i) {
            char name[32] = {};
            FILE *f = fopen(comm.c_str(), "r");
            // The kernel ends comm with a newline, so the comparison includes it. A failed open or
            // read counts as "not yet" and is tried again.
            const bool named = f != nullptr && fgets(name, sizeof(name), f) != nullptr &&
                               std::string(name) == "tee-supplicant\n";
            if (f != nullptr)
                fclose(f);
            if (named)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the supplicant's stand-in never took its name:\n" << norv_sim_process_output(supplicant_, 0);
    }
    // Clearing the pointer matters because the "daemon not running" case calls this and TearDown
    // calls it again: the same process must not be destroyed twice.
    void stopDaemon()
    {
        norv_sim_process_destroy(daemon_);
        daemon_ = nullptr;
    }

    // The driver's full capabilities unless the case says otherwise (CI
    // also runs the suites with NORV_SIM_TEE_GEN_CAPS=0x9 for everyone).
    static ToolRun check(const std::vector<std::string> &args, std::vector<std::string> env = {},
                         bool obeyFileModes = false)
    {
        // Goes in front so that a case's own entry comes after it. The "no REG_MEM" case depends
        // on the later one, 0x9, taking effect.
        env.insert(env.begin(), "NORV_SIM_TEE_GEN_CAPS=0xd");
        std::vector<std::string> words = {"check"};
        words.insert(words.end(), args.begin(), args.end());
        // obeyFileModes is for the case that removes the device's mode bits: a tool that kept
        // CAP_DAC_OVERRIDE would open the device all the same.
        return runTool(words, env, obeyFileModes);
    }

    norv_sim_process *supplicant_ = nullptr;
    norv_sim_process *daemon_ = nullptr;
    norv_sim_vpu *vpu_ = nullptr;
};

// The baseline for the fault cases: a single FAIL there points to the fault only because all
// eleven checks pass here.
TEST_F(ToolCheck, EverythingPresentPasses)
{
    const ToolRun r = check({});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Line> lines = checkLines(r.out);
    // Has to be an ASSERT, because the loop indexes kCheckIds by the position in lines.
    ASSERT_EQ(lines.size(), std::size(kCheckIds)) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].id, kCheckIds[i]);
        EXPECT_EQ(lines[i].verdict, "PASS") << lines[i].id << lines[i].rest;
    }
    EXPECT_NE(r.out.find("\n11 passed, 0 failed, 0 skipped\n"), std::string::npos) << r.out;
    // The libteec that the tool runs on, by soname and by the file behind it.
    const std::string &libteec = lines[0].rest;
    // The search text is seven characters long and ends in the slash, so from + 6 is the slash
    // itself and substr yields the absolute path up to the end of the line.
    const size_t from = libteec.find(" from /");
    ASSERT_NE(from, std::string::npos) << libteec;
    // Equal positions mean that the soname is the first thing after the padding.
    EXPECT_EQ(libteec.find("libteec.so."), libteec.find_first_not_of(' ')) << libteec;
    EXPECT_EQ(access(libteec.substr(from + 6).c_str(), R_OK), 0) << libteec;
    EXPECT_NE(r.out.find("norv_secvid_daemon runs as pid " + std::to_string(norv_sim_process_pid(daemon_))),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("/sys/devices/platform/soc/38300000.vpu has firmware, memory and hardware, each writable"),
              std::string::npos)
        << r.out;
    // The second and third strings run across a line break. The text before the break ends one
    // heap's line and the id after it starts the next, which ties each protection result to its
    // heap: vpu_private is not protected, vpu_protected is.
    for (const char *line : {"PASS  heap-vpu_private     /dev/dma_heap/vpu_private gave one page",
                             "not protected (the CPU maps it)\nPASS  heap-vpu_protected",
                             "protected (the CPU cannot map it)\nPASS  heap-media_protected"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.exitLine, kCleanExit);
}

TEST_F(ToolCheck, JsonCarriesTheSameResults)
{
    // With one heap gone the report holds a failure with its remedy beside the passes, so both
    // kinds of entry are seen. The closing totals follow from it: 10 passed and 1 failed out of
    // eleven.
    unlink(NORV_SECVID_HEAP_MEDIA_PROTECTED);
    const ToolRun r = check({"--json"});
    EXPECT_EQ(r.exitCode, 1);
    // rfind from position 0 can match only at the start, so nothing may be printed ahead of the
    // JSON.
    EXPECT_EQ(r.out.rfind("{\"checks\": [\n  {\"id\": \"libteec\", \"result\": \"PASS\", \"saw\": \"", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("{\"id\": \"heap-media_protected\", \"result\": \"FAIL\", \"saw\": \"no heap /dev/dma_heap/"
                         "media_protected (heaps present: vpu_private, vpu_protected)\", \"remedy\": \"give one"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"id\": \"daemon\", \"result\": \"PASS\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n ],\n \"passed\": 10, \"failed\": 1, \"skipped\": 0}\n"), std::string::npos) << r.out;
}

// What one fault must lead to: the named check fails with both texts in its line, the ids in
// skipped are reported as SKIP, and the others pass.
struct Fault {
    const char *name;
    const char *check;   // the one check that fails
    const char *saw;     // in its line
    const char *remedy;  // in its line, after "; remedy: "
    // Filled in only for the two faults of the TEE device. Being non-empty also allows ta-session
    // to be skipped, without naming it here.
    std::vector<std::string> skipped;
};

// Goes through all the faults in one test, with a freshly built platform for each. The lambdas
// only make the fault and run the tool; the loop below does the judging.
TEST_F(ToolCheck, EachFaultFailsItsOwnCheckWithARemedy)
{
    // How each fault is made, beside what the tool must say about it.
    const std::vector<std::pair<Fault, std::function<ToolRun()>>> faults = {
        {{"no TEE device", "tee-device", "/dev/tee0 is missing", "load OP-TEE's kernel driver",
          {"tee-driver", "register-fd"}},
         [] {
             unlink("/dev/tee0");
             return check({});
         }},
        {{"device not openable", "tee-device", "may not open /dev/tee0 (group ",
          "check the device's mode (ls -l /dev/tee0)",
          {"tee-driver", "register-fd"}},
         [] {
             // Mode 0 does not stop a process that has CAP_DAC_OVERRIDE, hence the true passed to
             // check() here.
             chmod("/dev/tee0", 0);
             return check({}, {}, true);
         }},
        {{"no REG_MEM", "tee-driver", "gen_caps 0x9 (GP, MEMREF_NULL): no REG_MEM", "CFG_CORE_DYN_SHM=y", {}},
         [] { return check({}, {"NORV_SIM_TEE_GEN_CAPS=0x9"}); }},
        {{"no trusted application", "ta-session",
          "TEEC_ERROR_ITEM_NOT_FOUND (0xffff0008) from the TEE: the trusted application is not installed",
          "tee-supplicant loads it from /lib/optee_armtz/" NORV_SECVID_TA_FILE_NAME, {}},
         [] { return check({}, {"NORV_SIM_TEE_FAIL=open_session=0xffff0008,3,always"}); }},
        {{"heap missing", "heap-vpu_protected",
          "no heap /dev/dma_heap/vpu_protected (heaps present: media_protected, vpu_private)",
          "a udev rule that links the name to a heap", {}},
         [] {
             unlink(NORV_SECVID_HEAP_VPU_PROTECTED);
             return check({});
         }},
        {{"heap not protected", "heap-media_protected", "not protected (the CPU maps it)",
          "back this heap with the TEE's protected memory", {}},
         [] {
             // The heap comes back under the same name but without protection, so the tool finds
             // it and can object only to its buffers being mappable.
             unlink(NORV_SECVID_HEAP_MEDIA_PROTECTED);
             norv_sim_heap_create(NORV_SECVID_HEAP_MEDIA_PROTECTED, NORV_SIM_HEAP_DEFAULT_CAPACITY, 0);
             return check({});
         }},
        {{"REGISTER_FD refused", "register-fd", "TEE_IOC_SHM_REGISTER_FD of one page of /dev/dma_heap/vpu_protected "
                                               "refused: Invalid argument",
          "the kernel may lack TEE_IOC_SHM_REGISTER_FD (mainline from Linux 6.18", {}},
         [] { return check({}, {"NORV_SIM_TEE_FAIL=register=0xffff0006,1,always"}); }},
        {{"no VPU attributes", "vpu-device", "no device under /sys/devices has the firmware, memory and hardware",
          "load and bind the VPU's kernel driver", {}},
         [this] {
             // With all three attributes gone no device qualifies, so the tool can name none. The
             // next case removes just one, and there the tool must name the device and what it
             // lacks.
             for (norv_sim_vpu_attr a : {NORV_SIM_ATTR_FIRMWARE, NORV_SIM_ATTR_MEMORY, NORV_SIM_ATTR_HARDWARE})
                 norv_sim_vpu_set_attr(vpu_, a, NORV_SIM_ATTR_ABSENT);
             return check({});
         }},
        {{"one VPU attribute missing", "vpu-device",
          "/sys/devices/platform/soc/38300000.vpu has firmware, hardware but lacks memory",
          "load and bind the VPU's kernel driver", {}},
         [this] {
             norv_sim_vpu_set_attr(vpu_, NORV_SIM_ATTR_MEMORY, NORV_SIM_ATTR_ABSENT);
             return check({});
         }},
        {{"daemon not running", "daemon", "no norv_secvid_daemon listens to the kernel's uevents (group 1)",
          "systemctl start norv_secvid_daemon", {}},
         [this] {
             stopDaemon();
             return check({});
         }},
    };
    for (const auto &f : faults) {
        const Fault &fault = f.first;
        SCOPED_TRACE(fault.name);
        // The test framework has already called SetUp and will call TearDown after the last case,
        // so this order keeps the calls paired: each round takes down the platform of the one
        // before.
        TearDown();
        SetUp();
        const ToolRun r = f.second();
        // For this case an exit code of -1 is reported as the runner's failure to drop the
        // capability. The loop goes on, so the remaining faults are still tried.
        if (r.exitCode == -1 && std::string(fault.name) == "device not openable") {
            ADD_FAILURE() << "cannot drop CAP_DAC_OVERRIDE for the tool";
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        const std::vector<Line> lines = checkLines(r.out);
        // A fault must not shorten the report: checks that could not run are still listed.
        ASSERT_EQ(lines.size(), std::size(kCheckIds)) << r.out << r.err;
        for (const Line &line : lines) {
            if (line.id == fault.check) {
                EXPECT_EQ(line.verdict, "FAIL") << line.rest;
                // Marks where the remedy begins. That text is searched for from here on, so the
                // same words in the first half of the line do not count.
                const size_t remedy = line.rest.find("; remedy: ");
                EXPECT_NE(line.rest.find(fault.saw), std::string::npos) << line.rest;
                ASSERT_NE(remedy, std::string::npos) << line.rest;
                EXPECT_NE(line.rest.find(fault.remedy, remedy), std::string::npos) << line.rest;
                continue;
            }
            bool mayBeSkipped = false;
            for (const auto &s : fault.skipped)
                mayBeSkipped = mayBeSkipped || s == line.id;
            // A session needs the device on OP-TEE's libteec, not on the stand-in.
            mayBeSkipped = mayBeSkipped || (line.id == "ta-session" && !fault.skipped.empty());
            // The listed ids must be SKIP, and a PASS there is an error; ta-session alone may be
            // either. For the faults with an empty list this branch is never taken, so a skipped
            // check counts as a failure.
            if (mayBeSkipped)
                EXPECT_TRUE(line.verdict == "SKIP" || (line.id == "ta-session" && line.verdict == "PASS"))
                    << line.id << line.rest;
            else
                EXPECT_EQ(line.verdict, "PASS") << line.id << line.rest;
        }
    }
}

}  // namespace
