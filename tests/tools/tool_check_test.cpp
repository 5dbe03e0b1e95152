// SPDX-License-Identifier: BSD-2-Clause
// norv_secvid_tool check on the simulated platform: everything present
// passes; each fault, made in turn, fails its own check, with a remedy, and
// no other (the checks that depend on it are skipped).
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "norv_secvid_ca.h"
#include "installed_ta.h"
#include "norv_sim_platform.h"
#include "tool_runner.h"
#include "tool_test_paths.h"

namespace {

// The checks in the order the tool prints them.
const char *const kCheckIds[] = {"libteec",           "tee-device",           "tee-driver",
                                 "tee-supplicant",    "ta-session",           "heap-vpu_private",
                                 "heap-vpu_protected", "heap-media_protected", "register-vpu_private",
                                 "register-vpu_protected", "register-media_protected", "ta-dump",
                                 "vpu-device",        "daemon"};
const char kRegisterIds[][32] = {"register-vpu_private", "register-vpu_protected", "register-media_protected"};
// What the tool says of the simulated board, and its remedy for what the board makes itself.
constexpr char kSimulatedLine[] = "\nOn the simulated board: /dev/tee0 is served by the simulated TEE driver norv_sim_tee.\n";
// Matched as a substring of the text after "; remedy: ", so the tool may say more around it. It is
// the simulated-board remedy of the faults that take away a device node, a heap or the daemon.
constexpr char kSimulatedBoardRemedy[] = "tools/setup/run-check.sh in the source tree runs check on the whole simulated board";

// One result line, split at blanks. `rest` keeps the padding before the text: "PASS  daemon
// runs" gives "PASS", "daemon" and "   runs", so a test that cares where the text starts has to
// skip the blanks itself.
struct Line {
    std::string verdict, id, rest;
};

// Picks the results out of the tool's text output by their first word. A summary such as "14
// passed, 0 failed, 0 skipped" reads as verdict "14" and is dropped. The order of the output is
// kept, which lets the tests index the result by position in kCheckIds once they have asserted its
// size.
std::vector<Line> checkLines(const std::string &out)
{
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        // A fresh Line for each line of text, so nothing of a dropped line leaks into the next
        // one.
        Line line;
        // Both extractions must succeed before the verdict is compared: an empty line or a single
        // word is no result.
        if (words >> line.verdict >> line.id && (line.verdict == "PASS" || line.verdict == "FAIL" ||
                                                 line.verdict == "SKIP")) {
            std::getline(words, line.rest);
            lines.push_back(line);
        }
    }
    return lines;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isUtf8(const std::string &text)
{
    // `i` is at the first byte of a character on each pass and moves on by that character's whole
    // length. An empty string never enters the loop and counts as well-formed.
    for (size_t i = 0; i < text.size();) {
        // Plain char may be signed, and then 0xE9 would compare as a negative number; the cast
        // keeps the range tests below right.
        const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = b(i);
        // The lead byte fixes the length. 0 marks a byte that cannot start a character: a
        // continuation byte (0x80 to 0xBF), 0xC0 and 0xC1, which could only begin overlong forms,
        // and 0xF5 upwards, which lies past U+10FFFF.
        size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        // The length test has to come before the continuation bytes are read: a lone 0xE9 at the
        // end of the text asks for 3 bytes where 1 is left.
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            // Continuation bytes run from 0x80 to 0xBF, but four lead bytes narrow the second one:
            // after 0xE0 and 0xF0 low values would be overlong, after 0xED high ones would be
            // surrogates, after 0xF4 high ones would pass U+10FFFF. So ED A0 80, which would be
            // U+D800, fails because 0xA0 is above 0x9F.
            unsigned char lo = 0x80, hi = 0xBF;
            if (k == 1 && lead == 0xE0) lo = 0xA0;
            if (k == 1 && lead == 0xED) hi = 0x9F;
            if (k == 1 && lead == 0xF0) lo = 0x90;
            if (k == 1 && lead == 0xF4) hi = 0x8F;
            if (b(i + k) < lo || b(i + k) > hi)
                return false;
        }
        i += n;
    }
    return true;
}

// The view of a board whose sysfs says nothing of its TEE driver: the tool gives board remedies.
void hideTeeDriver()
{
    // An assertion that fails here leaves this function alone, not the test that called it. The
    // callers run it after SetUp and before the tool, whose answer then has to lack
    // kSimulatedLine.
    ASSERT_EQ(system("rm -rf /sys/class/tee"), 0);
}

class ToolCheck : public testing::Test {
protected:
    // The sandbox is reset before anything is started in it. SetUp returns only after both
    // programs have shown that they are ready, because the tool looks for the supplicant by its
    // process name and for the daemon by its uevent socket, and would fail either check if it ran
    // too early.
    void SetUp() override
    {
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
        // Up to 2000 polls 5 ms apart, so about 10 seconds before it gives up. The assignment
        // inside the condition ends the wait at the first listener and leaves the last answer for
        // the assertion below.
        for (int i = 0; i < 2000 && !(listening = norv_sim_uevent_listener(0) != 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(listening) << "the daemon never joined the uevent group";
        waitForSupplicantName();
    }
    void TearDown() override
    {
        // Both programs are stopped before the VPU device is taken away, so neither is running
        // while it goes.
        stopDaemon();
        stopSupplicant();
        norv_sim_vpu_destroy(vpu_);
    }

    // The stand-in renames itself once it holds its device.
    void waitForSupplicantName()
    {
        // The kernel ends the name in comm with a newline, hence the "\n" in the comparison. It
        // keeps at most 15 characters of a name; "tee-supplicant" has 14 and is not cut.
        const std::string comm = "/proc/" + std::to_string(norv_sim_process_pid(supplicant_)) + "/comm";
        // The file is opened anew on each try, to read the current name. A failed open counts as
        // not named yet, and the null test comes before fgets, so the stream is not read when
        // there is none.
        for (int i = 0; i < 2000; ++i) {
            char name[32] = {};
            FILE *f = fopen(comm.c_str(), "r");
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
    void stopDaemon()
    {
        // The pointer is cleared after the destroy because TearDown calls this again, also after a
        // test that stopped the daemon itself; the process must not be destroyed twice.
        norv_sim_process_destroy(daemon_);
        daemon_ = nullptr;
    }

    // The driver's full capabilities unless the case says otherwise (CI
    // also runs the suites with NORV_SIM_TEE_GEN_CAPS=0x9 for everyone).
    static ToolRun check(const std::vector<std::string> &args, std::vector<std::string> env = {},
                         bool obeyFileModes = false, int uid = -1)
    {
        // Put first, so that a setting of the case's own follows it: the "no REG_MEM" case passes
        // 0x9 and expects the tool to report 0x9. The two values differ in the bit 0x4, which is
        // REG_MEM. `env` is a copy, so the caller's list stays as it was.
        env.insert(env.begin(), "NORV_SIM_TEE_GEN_CAPS=0xd");
        std::vector<std::string> words = {"check"};
        words.insert(words.end(), args.begin(), args.end());
        return runTool(words, env, obeyFileModes, uid);
    }
    void stopSupplicant()
    {
        // Cleared for the same reason as in stopDaemon: TearDown comes through here again.
        norv_sim_process_destroy(supplicant_);
        supplicant_ = nullptr;
    }

    // Owned by the fixture: started in SetUp, destroyed and set to nullptr by the stop functions.
    // Their pids are also what the tests compare the tool's output with.
    norv_sim_process *supplicant_ = nullptr;
    norv_sim_process *daemon_ = nullptr;
    // Made anew by each SetUp. The VPU faults remove attributes from it rather than the device
    // itself.
    norv_sim_vpu *vpu_ = nullptr;
};

// The baseline for the fault tests: unless the untouched board passes all the checks, a failure
// there proves nothing about the fault.
TEST_F(ToolCheck, EverythingPresentPasses)
{
    const ToolRun r = check({});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Line> lines = checkLines(r.out);
    // An assertion, because the code below indexes `lines` by position: 0 is libteec and 2 is
    // tee-driver.
    ASSERT_EQ(lines.size(), std::size(kCheckIds)) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].id, kCheckIds[i]);
        EXPECT_EQ(lines[i].verdict, "PASS") << lines[i].id << lines[i].rest;
    }
    // The totals must follow the simulated-board line directly; 14 is the number of ids in
    // kCheckIds.
    EXPECT_NE(r.out.find(std::string(kSimulatedLine) + "14 passed, 0 failed, 0 skipped\n"), std::string::npos)
        << r.out;
    // These three names are the capabilities 0xd that check() sets, so this also shows that the
    // tool reads them from the driver.
    EXPECT_NE(lines[2].rest.find("(GP, REG_MEM, MEMREF_NULL), the simulated TEE driver norv_sim_tee"),
              std::string::npos)
        << lines[2].rest;
    // The libteec that the tool runs on, by soname and by the file behind it.
    const std::string &libteec = lines[0].rest;
    // The search includes the slash, so only an absolute path is found. " from " is 6 characters
    // long, so `from + 6` below is the slash itself and the path runs to the end of the line.
    const size_t from = libteec.find(" from /");
    ASSERT_NE(from, std::string::npos) << libteec;
    EXPECT_EQ(libteec.find("libteec.so."), libteec.find_first_not_of(' ')) << libteec;
    EXPECT_EQ(access(libteec.substr(from + 6).c_str(), R_OK), 0) << libteec;
    EXPECT_NE(r.out.find("norv_secvid_daemon runs as pid " + std::to_string(norv_sim_process_pid(daemon_))),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("/sys/devices/platform/soc/38300000.vpu has firmware, memory and hardware, each writable"),
              std::string::npos)
        << r.out;
    // A pattern with a newline in it ties the end of one line to the start of the next. "not
    // protected" has to end the line just before heap-vpu_protected, which is that of
    // heap-vpu_private, the one heap here that the CPU may map.
    for (const char *line : {"PASS  heap-vpu_private         /dev/dma_heap/vpu_private gave one page",
                             "not protected (the CPU maps it)\nPASS  heap-vpu_protected",
                             "protected (the CPU cannot map it)\nPASS  heap-media_protected",
                             "PASS  register-vpu_protected   the TEE registered one page of "
                             "/dev/dma_heap/vpu_protected (TEEC_RegisterSharedMemoryFileDescriptor) and released it",
                             "PASS  tee-supplicant           tee-supplicant runs (pid "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.exitLine, kCleanExit);
}

TEST_F(ToolCheck, JsonCarriesTheSameResults)
{
    // One missing heap yields all three verdicts in one document: its own check fails, its
    // registration is skipped and the other 12 pass, 14 in all.
    unlink(NORV_SECVID_HEAP_MEDIA_PROTECTED);
    const ToolRun r = check({"--json"});
    EXPECT_EQ(r.exitCode, 1);
    // rfind with position 0 tries only the start of the text, so the document must begin with this
    // and nothing may be printed before it.
    EXPECT_EQ(r.out.rfind("{\"checks\": [\n  {\"id\": \"libteec\", \"result\": \"PASS\", \"saw\": \"", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("{\"id\": \"heap-media_protected\", \"result\": \"FAIL\", \"saw\": \"no heap /dev/dma_heap/"
                         "media_protected (heaps present: vpu_private, vpu_protected)\", \"remedy\": \"tools/setup/run-check"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"id\": \"register-media_protected\", \"result\": \"SKIP\", \"saw\": \"needs a page of "
                         "/dev/dma_heap/media_protected (heap-media_protected above)\", \"remedy\": \"\"}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"id\": \"daemon\", \"result\": \"PASS\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n ],\n \"passed\": 12, \"failed\": 1, \"skipped\": 1, \"simulated\": true}\n"),
              std::string::npos)
        << r.out;
}

// The dump policy of the trusted application is said, not failed: a
// product build refuses, a bring-up build dumps.
TEST_F(ToolCheck, SaysWhetherTheTrustedApplicationDumps)
{
    // An empty environment gets the product build, the default. Both cases expect exit code 0,
    // since either policy is a valid state of the board.
    const struct {
        std::vector<std::string> env;
        const char *saw;
    } cases[] = {
        {{norv_test::kBringUpTaEnv},
         "the trusted application dumped one page of /dev/dma_heap/vpu_protected: a bring-up build "
         "(CFG_NORV_SECVID_TA_DUMP=y), which loads no firmware"},
        {{},
         "the trusted application refuses to dump secure buffers (TEEC_ERROR_ACCESS_DENIED (0xffff0001)): a product "
         "build; dump and decrypt --dump need its bring-up build (CFG_NORV_SECVID_TA_DUMP=y)"},
    };
    for (const auto &c : cases) {
        const ToolRun r = check({}, c.env);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        // The leading newline anchors the match to the start of a line, and the padding after the
        // id is part of what is compared.
        EXPECT_NE(r.out.find(std::string("\nPASS  ta-dump                  ") + c.saw), std::string::npos) << r.out;
        EXPECT_EQ(r.exitLine, kCleanExit);
    }
}

// Names come from the system as bytes: what is not UTF-8 (and controls, and
// the backslash) is escaped, in the JSON document and in the text lines
// alike; UTF-8 stays as it is.
TEST_F(ToolCheck, OutputIsUtf8WhateverTheNames)
{
    // With this heap gone its check fails and lists the heaps that are present, which is how the
    // odd names below reach the output.
    unlink(NORV_SECVID_HEAP_VPU_PROTECTED);
    // In turn: a lone byte 0xE9, valid two-byte characters, a backslash, a control character, and
    // a surrogate in three bytes, which has the shape of UTF-8 but is not allowed in it.
    for (const char *name : {"caf\xe9", "\xc3\xa9t\xc3\xa9", "a\\b", "bell\x07", "\xed\xa0\x80"})
        ASSERT_EQ(norv_sim_heap_create((std::string(NORV_SECVID_HEAP_DIR) + name).c_str(), 4096, 0), 0) << name;
    const ToolRun json = check({"--json"});
    EXPECT_TRUE(isUtf8(json.out)) << json.out;
    const ToolRun text = check({});
    EXPECT_TRUE(isUtf8(text.out)) << text.out;
    // Sorted by byte: a\b, bell^G, caf^, media_protected, vpu_private, then the two that start above 0x7f.
    const std::string shown = "a\\x5cb, bell\\x07, caf\\xe9, media_protected, vpu_private, \xc3\xa9t\xc3\xa9, "
                              "\\xed\\xa0\\x80";
    EXPECT_NE(text.out.find("(heaps present: " + shown + ")"), std::string::npos) << text.out;
    // The same text as a JSON string: each backslash of an escape doubled.
    std::string inJson;
    // The escape for the backslash byte, a\x5cb in the text lines, becomes a\\x5cb in the
    // document, so a JSON parser gives back the same text as the lines show.
    for (const char c : shown)
        inJson += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(json.out.find("(heaps present: " + inJson + ")"), std::string::npos) << json.out;
}

// What one fault must lead to. An id that is in neither `checks` nor `skipped` has to pass, so a
// new check that depends on something broken here must be added to `skipped`. Where several checks
// fail, `saw` and the remedy must fit each of their lines.
struct Fault {
    const char *name;
    std::vector<std::string> checks;  // the checks that fail, and no other
    const char *saw;                  // in each failing line, as the board view and the simulated one see it
    const char *simSaw;               // nullptr: as on the board
    const char *remedy;               // after "; remedy: ", on a board
    const char *simRemedy;            // on the simulated board; nullptr: as on a board
    std::vector<std::string> skipped; // the checks that depend on a failed one
};

// On the machine this suite runs on, a missing /dev/tee0 without any sysfs trace of a TEE driver.
#if defined(__aarch64__) || defined(__arm__)
constexpr char kNoTeeSaw[] = "/dev/tee0 is missing";
// Expected in the board view only; the simulated board has its own text and remedy for this fault.
constexpr char kNoTeeRemedy[] = "load OP-TEE's kernel driver";
#else
// Starts in mid-sentence, so that what the tool prints before "machine" does not matter to the
// comparison.
constexpr char kNoTeeSaw[] = "machine, on which OP-TEE does not run";
constexpr char kNoTeeRemedy[] = "run check on the board; on this machine, the source tree's tools/setup/run-check.sh";
#endif

// Each fault is made on a fresh board and checked twice, with the simulated driver visible and
// with it hidden, because the tool words its findings and remedies differently. The function
// beside a fault both makes it and runs the tool.
TEST_F(ToolCheck, EachFaultFailsItsOwnCheckWithARemedy)
{
    // tee-supplicant is left out on purpose: it is judged by /dev/teepriv0 and its process, and
    // passes without /dev/tee0. The heap checks do not need the TEE either.
    const std::vector<std::string> needTeeDevice = {"tee-driver", "ta-session", "register-vpu_private",
                                                    "register-vpu_protected", "register-media_protected",
                                                    "ta-dump"};
    // How each fault is made, beside what the tool must say about it.
    const std::vector<std::pair<Fault, std::function<ToolRun()>>> faults = {
        {{"no TEE device", {"tee-device"}, kNoTeeSaw,
          "/dev/tee0 is missing (No such file or directory), though the kernel has tee0 (the simulated TEE driver "
          "norv_sim_tee)",
          kNoTeeRemedy, kSimulatedBoardRemedy, needTeeDevice},
         [] {
             // Only the node goes; the driver's entry in sysfs stays. That is why the simulated
             // board can say that the kernel has tee0 while the board view cannot.
             unlink("/dev/tee0");
             return check({});
         }},
        {{"device not openable", {"tee-device"}, "may not open /dev/tee0 (mode 0000, owner root, group root)",
          nullptr, "root is refused: check the node's mode (ls -l /dev/tee0)", nullptr, needTeeDevice},
         [] {
             // Root normally passes over file modes by its capability, so mode 0 refuses the tool
             // only with obeyFileModes set, the `true` in the call below.
             chmod("/dev/tee0", 0);
             return check({}, {}, true);
         }},
        {{"no supplicant device", {"tee-supplicant"},
          "no /dev/teepriv0, the device tee-supplicant serves the TEE through", nullptr,
          "OP-TEE's driver makes it with /dev/tee0", kSimulatedBoardRemedy, {}},
         [] {
             unlink("/dev/teepriv0");
             return check({});
         }},
        {{"no supplicant", {"tee-supplicant"}, "no tee-supplicant process holds /dev/teepriv0", nullptr,
          "without it OP-TEE loads no trusted application", "the simulated board's stand-in is "
          "norv_sim_tee_supplicant", {}},
         [this] {
             stopSupplicant();
             return check({});
         }},
        {{"no REG_MEM", {"tee-driver"}, "gen_caps 0x9 (GP, MEMREF_NULL)", nullptr, "CFG_CORE_DYN_SHM=y",
          "NORV_SIM_TEE_GEN_CAPS in the environment", {}},
         [] { return check({}, {"NORV_SIM_TEE_GEN_CAPS=0x9"}); }},
        {{"no trusted application", {"ta-session"},
          "TEEC_ERROR_ITEM_NOT_FOUND (0xffff0008) from the TEE: the trusted application is not installed", nullptr,
          "tee-supplicant loads it from /lib/optee_armtz/" NORV_SECVID_TA_FILE_NAME,
          "a refusal is one that its fault injection made (NORV_SIM_TEE_FAIL)", {"ta-dump"}},
         [] { return check({}, {"NORV_SIM_TEE_FAIL=open_session=0xffff0008,3,always"}); }},
        {{"heap missing", {"heap-vpu_protected"},
          "no heap /dev/dma_heap/vpu_protected (heaps present: media_protected, vpu_private)", nullptr,
          "a udev rule that links the name to a heap", kSimulatedBoardRemedy, {"register-vpu_protected"}},
         [] {
             // ta-dump must still pass with this one heap gone. Of the heap and registration
             // faults, only the refusal of all three registrations makes it skip.
             unlink(NORV_SECVID_HEAP_VPU_PROTECTED);
             return check({});
         }},
        {{"heap not protected", {"heap-media_protected"}, "not protected (the CPU maps it)", nullptr,
          "back this heap with the TEE's protected memory", "heap files with protected=1",
          {"register-media_protected"}},
         [] {
             // The same name is created again, now as an unprotected heap. The heap is present and
             // gives a page, so what fails is the protection, and its registration is skipped.
             unlink(NORV_SECVID_HEAP_MEDIA_PROTECTED);
             norv_sim_heap_create(NORV_SECVID_HEAP_MEDIA_PROTECTED, NORV_SIM_HEAP_DEFAULT_CAPACITY, 0);
             return check({});
         }},
        {{"every registration refused", {"register-vpu_private", "register-vpu_protected", "register-media_protected"},
          "TEEC_ERROR_BAD_PARAMETERS (0xffff0006); TEE_IOC_SHM_REGISTER_FD: Invalid argument, for every heap: the "
          "kernel lacks that ioctl or takes none of these buffers", nullptr,
          "use a kernel with TEE_IOC_SHM_REGISTER_FD (mainline from Linux 6.18; earlier only in vendor and Linaro "
          "trees); if it has it, mainline kernels register only buffers of the TEE's own protected heap",
          "the simulated TEE driver registers only buffers of the heaps it serves", {"ta-dump"}},
         [] { return check({}, {"NORV_SIM_TEE_FAIL=register=0xffff0006,1,always"}); }},
        {{"a heap of scattered pages", {"register-vpu_private"},
          "the TEE refused to register one page of /dev/dma_heap/vpu_private: TEEC_ERROR_BAD_PARAMETERS (0xffff0006); "
          "TEE_IOC_SHM_REGISTER_FD refuses this heap's buffers (Invalid argument)", nullptr,
          "mainline kernels register only buffers of the TEE's own protected heap (protected,secure-video from Linux "
          "6.18): make /dev/dma_heap/vpu_private that heap",
          "the simulated TEE driver registers only buffers of the heaps it serves", {}},
         [] {
             // This heap passes its own check and only its registration fails. The other two still
             // register, so the tool must blame this heap's buffers, not the kernel's ioctl as in
             // the case above.
             unlink(NORV_SECVID_HEAP_VPU_PRIVATE);
             norv_sim_heap_create_paged(NORV_SECVID_HEAP_VPU_PRIVATE, NORV_SIM_HEAP_DEFAULT_CAPACITY);
             return check({});
         }},
        {{"no VPU attributes", {"vpu-device"}, "no device under /sys/devices has the firmware, memory and hardware",
          nullptr, "load and bind the VPU's kernel driver", "norv_sim_vpu_request", {}},
         [this] {
             // With all three attributes gone no device looks like a VPU, so the tool can name
             // none. The next case removes a single one and expects the device's path and the
             // missing attribute.
             for (norv_sim_vpu_attr a : {NORV_SIM_ATTR_FIRMWARE, NORV_SIM_ATTR_MEMORY, NORV_SIM_ATTR_HARDWARE})
                 norv_sim_vpu_set_attr(vpu_, a, NORV_SIM_ATTR_ABSENT);
             return check({});
         }},
        {{"one VPU attribute missing", {"vpu-device"},
          "/sys/devices/platform/soc/38300000.vpu has firmware, hardware but lacks memory", nullptr,
          "load and bind the VPU's kernel driver", "norv_sim_vpu_request", {}},
         [this] {
             norv_sim_vpu_set_attr(vpu_, NORV_SIM_ATTR_MEMORY, NORV_SIM_ATTR_ABSENT);
             return check({});
         }},
        {{"daemon not running", {"daemon"}, "no norv_secvid_daemon listens to the kernel's uevents (group 1)",
          nullptr, "systemctl start norv_secvid_daemon", kSimulatedBoardRemedy, {}},
         [this] {
             stopDaemon();
             return check({});
         }},
    };
    for (const bool simulated : {true, false}) {
        for (const auto &f : faults) {
            const Fault &fault = f.first;
            SCOPED_TRACE(std::string(fault.name) + (simulated ? ", simulated board" : ", board view"));
            // The first round replaces the board that the test framework set up; the framework's
            // own TearDown then clears the last one.
            TearDown();
            SetUp();
            if (!simulated)
                hideTeeDriver();
            const ToolRun r = f.second();
            // The tool could not be started without the capability. This is reported as a failure,
            // and the loop goes on because there is no output to compare.
            if (r.exitCode == -1 && std::string(fault.name) == "device not openable") {
                ADD_FAILURE() << "cannot drop CAP_DAC_OVERRIDE for the tool";
                continue;
            }
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            // Compared both ways: the line must be there on the simulated board and must be absent
            // in the board view.
            EXPECT_EQ(r.out.find(kSimulatedLine) != std::string::npos, simulated) << r.out;
            // "group NAME (" is the form of the advice to join a group, which must never name
            // root. The description of the node, "group root)", ends in the other parenthesis and
            // does not match.
            EXPECT_EQ(r.out.find("group root ("), std::string::npos) << r.out;
            // A null simulated text means that both views expect the same words.
            const char *saw = simulated && fault.simSaw != nullptr ? fault.simSaw : fault.saw;
            const char *remedy = simulated && fault.simRemedy != nullptr ? fault.simRemedy : fault.remedy;
            const std::vector<Line> lines = checkLines(r.out);
            ASSERT_EQ(lines.size(), std::size(kCheckIds)) << r.out << r.err;
            for (const Line &line : lines) {
                const auto among = [&](const std::vector<std::string> &ids) {
                    return std::find(ids.begin(), ids.end(), line.id) != ids.end();
                };
                if (among(fault.checks)) {
                    EXPECT_EQ(line.verdict, "FAIL") << line.id << line.rest;
                    // The remedy is searched for from this marker on, so words in the description
                    // of the fault cannot stand in for it. The marker is asserted first because a
                    // search from npos finds nothing.
                    const size_t at = line.rest.find("; remedy: ");
                    EXPECT_NE(line.rest.find(saw), std::string::npos) << line.rest;
                    ASSERT_NE(at, std::string::npos) << line.rest;
                    EXPECT_NE(line.rest.find(remedy, at), std::string::npos) << line.rest;
                } else {
                    // The other half of the test: a fault must not spill over into checks that do
                    // not depend on it.
                    EXPECT_EQ(line.verdict, among(fault.skipped) ? "SKIP" : "PASS") << line.id << line.rest;
                }
            }
        }
    }
}

}  // namespace

namespace {

// A user outside every group is refused a device only root may open: the
// remedy is a udev rule that gives it to a group (joining group root would
// not open a mode 0600 node), and, once a group may open it, joining that
// group. The firmware heap, root's alone by design, is not tried.
TEST_F(ToolCheck, AUserRefusedADeviceGetsARemedyThatWorks)
{
    // Running the tool as uid 1000 needs that uid to exist in the sandbox's user namespace.
    if (!norv_sim_sandbox_can_setuid())
        GTEST_SKIP() << "only uid 0 is mapped (tests run as an ordinary user)";
    constexpr int kUser = 1000;
    // Null on a system without that group; the case that needs its gid is then left out.
    const group *video = getgrnam("video");
    struct Case {
        const char *name;
        mode_t mode;
        gid_t gid;
        const char *remedy;
    };
    std::vector<Case> cases = {
        {"root's alone", 0600, 0,
         "only root may open /dev/tee0, and joining a group cannot change that: give it to group video with a udev "
         "rule: echo 'KERNEL==\"tee[0-9]*\", SUBSYSTEM==\"tee\", GROUP=\"video\", MODE=\"0660\"' > "
         "/etc/udev/rules.d/60-norv-secvid-tee.rules"},
        {"group root may read and write", 0660, 0, "only root may open /dev/tee0"},
    };
    if (video != nullptr)
        cases.push_back({"group video", 0660, video->gr_gid, "add the user to group video (usermod -aG video <user>"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(chown("/dev/tee0", 0, c.gid), 0);
        ASSERT_EQ(chmod("/dev/tee0", c.mode), 0);
        // The two heaps get the same mode but different verdicts: a firmware heap of root's alone
        // is as it should be and is skipped, while a protected heap that the user cannot open
        // fails with a udev rule as its remedy.
        ASSERT_EQ(chmod(NORV_SECVID_HEAP_VPU_PRIVATE, 0600), 0);
        ASSERT_EQ(chmod(NORV_SECVID_HEAP_VPU_PROTECTED, 0600), 0);
        // obeyFileModes stays false: an ordinary uid is held to the file modes anyway.
        const ToolRun r = check({}, {}, false, kUser);
        ASSERT_NE(r.exitCode, -1) << "cannot run the tool as uid " << kUser;
        const std::vector<Line> lines = checkLines(r.out);
        ASSERT_EQ(lines.size(), std::size(kCheckIds)) << r.out << r.err;
        // By position in kCheckIds: 1 is tee-device, 4 ta-session, 5 heap-vpu_private and 6
        // heap-vpu_protected.
        EXPECT_EQ(lines[1].verdict, "FAIL") << lines[1].rest;
        // Cut after the first digit, so that it fits both mode 0600 and mode 0660.
        EXPECT_NE(lines[1].rest.find("may not open /dev/tee0 (mode 0"), std::string::npos) << lines[1].rest;
        EXPECT_NE(lines[1].rest.find(c.remedy), std::string::npos) << lines[1].rest;
        EXPECT_EQ(lines[4].verdict, "SKIP") << lines[4].id << lines[4].rest;
        EXPECT_EQ(lines[5].verdict, "SKIP") << lines[5].id << lines[5].rest;
        EXPECT_NE(lines[5].rest.find("is root's alone, as the daemon's firmware heap should be"), std::string::npos)
            << lines[5].rest;
        EXPECT_EQ(lines[6].verdict, "FAIL") << lines[6].id << lines[6].rest;
        EXPECT_NE(lines[6].rest.find("give it to group video with the project's udev rule 60-norv-secvid-heaps.rules"),
                  std::string::npos)
            << lines[6].rest;
        EXPECT_EQ(r.out.find("group root ("), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("usermod -aG root"), std::string::npos) << r.out;
    }
}

// The supplicant's unit is the one this system has (read from systemd's unit
// directories, each covered here by a tmpfs of the test's own): OP-TEE's
// template where it is installed, Debian 12's plain unit otherwise.
TEST_F(ToolCheck, SupplicantRemedyNamesTheUnitTheSystemHas)
{
    std::vector<std::string> covered;
    for (const char *dir : {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                            "/usr/lib/systemd/system", "/lib/systemd/system"}) {
        struct stat st;
        char real[PATH_MAX];
        // Compared by resolved path: where /lib is a link to /usr/lib, the last two names are one
        // directory, which must be covered and later unmounted once.
        if (stat(dir, &st) != 0 || realpath(dir, real) == nullptr ||
            std::find(covered.begin(), covered.end(), real) != covered.end())
            continue;
        // The empty tmpfs hides the units that the system really has, so the cases alone decide
        // which unit the tool finds.
        ASSERT_EQ(mount("norv-test-units", real, "tmpfs", 0, "mode=0755"), 0) << real << ": " << strerror(errno);
        covered.push_back(real);
    }
    if (covered.empty())
        GTEST_SKIP() << "no systemd unit directory here to hold a unit";
    // One covered directory is enough to hold the units; the last one found is used.
    const std::string units = covered.back();
    // Without any unit the remedy depends on the program: start it by hand where it is installed,
    // install it otherwise.
    const bool programInstalled = access("/usr/sbin/tee-supplicant", X_OK) == 0;
    struct Case {
        std::vector<const char *> files;
        const char *remedy;
    };
    // The order counts: the loop removes no unit file, so each list contains the one before it.
    // The last case also shows that the template wins when both units are present.
    const Case cases[] = {
        {{}, programInstalled ? "start it (tee-supplicant -d)" : "install OP-TEE's tee-supplicant (Debian: apt install "
                                                                  "tee-supplicant)"},
        {{"tee-supplicant.service"}, "start it (systemctl start tee-supplicant; its log: journalctl -u tee-supplicant)"},
        {{"tee-supplicant.service", "tee-supplicant@.service"}, "start it (systemctl start tee-supplicant@teepriv0;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remedy);
        TearDown();
        SetUp();
        stopSupplicant();
        hideTeeDriver();
        // The stream is a temporary that closes at the end of its statement, so the unit is on
        // disk before the tool looks for it.
        for (const char *file : c.files)
            ASSERT_TRUE(std::ofstream(units + "/" + file) << "[Service]\n") << file;
        const ToolRun r = check({});
        const std::vector<Line> lines = checkLines(r.out);
        ASSERT_EQ(lines.size(), std::size(kCheckIds)) << r.out << r.err;
        EXPECT_EQ(lines[3].verdict, "FAIL") << lines[3].rest;
        EXPECT_NE(lines[3].rest.find(c.remedy), std::string::npos) << lines[3].rest;
    }
    // An expectation rather than an assertion, so that one failed unmount does not leave the other
    // directories covered.
    for (const std::string &dir : covered)
        EXPECT_EQ(umount(dir.c_str()), 0) << dir;
}

}  // namespace
