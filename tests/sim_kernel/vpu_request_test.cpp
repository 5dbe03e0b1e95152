// SPDX-License-Identifier: BSD-2-Clause
// norv_sim_vpu_request: raises each kind of request at the real daemon and
// prints what the simulated driver received.
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_kernel_fixture.h"

namespace {

// Runs the request tool as a child process and judges it by its exit status and the text it
// prints. request() builds on start() for one run of the tool, and expect_lines() checks the
// result. start() gives each child this same environment entry, so the daemon and the tool work
// with one port id. The daemon test depends on order: it packs the firmware image, starts the
// daemon, and then sends its requests one by one to that single daemon.
constexpr char kPortidEntry[] = "NORV_SIM_KERNEL_PORTID=4000000000";

using Process = std::unique_ptr<norv_sim_process, void (*)(norv_sim_process *)>;

Process start(const std::vector<const char *> &words) {
    // Copied because the argument array has to end in a null pointer, which callers leave out.
    std::vector<const char *> argv = words;
    argv.push_back(nullptr);
    const char *env[] = {kPortidEntry, nullptr};
    return Process(norv_sim_process_start(argv.data(), env, nullptr), norv_sim_process_destroy);
}

struct Run {
    int status;  // exit status, or -1 when it did not exit normally
    std::string output;
};

Run request(std::vector<const char *> args) {
    args.insert(args.begin(), NORV_SIM_VPU_REQUEST);
    Process p = start(args);
    if (!p) return {-1, "cannot start"};
    const int status = norv_sim_process_wait(p.get(), 30000);
    // A negative status means that the wait did not end with an exit. It is tested first because
    // WIFEXITED is meant for real wait statuses only.
    return {status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, norv_sim_process_output(p.get(), 0)};
}

void expect_lines(const Run &run, int status, const std::vector<std::string> &lines) {
    EXPECT_EQ(run.status, status) << run.output;
    for (const std::string &line : lines) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

TEST(VpuRequest, WithoutADaemon) {
    expect_lines(request({"--timeout", "100", "hardware"}), 1,
                 {"no uevent listener in this sandbox (start the daemon first)"});
    // The memory requests further down give a number after the size. With the size alone the tool
    // prints its usage and exits with 2, whereas a request that fails exits with 1.
    expect_lines(request({"memory", "4096"}), 2, {"usage: norv_sim_vpu_request"});
    expect_lines(request({"--version"}), 0, {"norv_sim_vpu_request (norv_secvid) "});
}

TEST(VpuRequest, EachKindAgainstTheDaemon) {
    // A firmware image the simulated trusted application accepts, version 1.3.
    const std::string payload = "/dev/shm/norv-vpu-request-payload";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the packing tool reads it.
    std::ofstream(payload, std::ios::binary) << std::string(8192, 'f');
    {
        Process p = start({NORV_SIM_FWPACK, "--major", "1", "--minor", "3", payload.c_str(),
                           NORV_SIM_FIRMWARE_DIR "/vpu_fw.bin"});
        ASSERT_TRUE(p);
        const int status = norv_sim_process_wait(p.get(), 30000);
        ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << norv_sim_process_output(p.get(), 0);
    }
    unlink(payload.c_str());

    Process daemon = start({NORV_SECVID_DAEMON_PATH});
    ASSERT_TRUE(daemon);
    const std::string devpath = "/devices/platform/soc/38300000.vpu";
    const struct {
        std::vector<const char *> args;
        int status;
        // Fragments that may appear anywhere in the output; their order is not checked, and text
        // that varies between runs can be left out. Sizes are printed in larger units: 1048576 as
        // 1 MiB and 65536 as 64 KiB. In the memory cases a last word of 0 leads to the protected
        // heap and 2 to the private one.
        std::vector<std::string> lines;
    } cases[] = {
        {{"firmware", "vpu_fw.bin", "2"},
         0,
         {"request: add@" + devpath + " TYPE=firmware FIRMWARE=vpu_fw.bin NUMCORES=2\n",
          "firmware: 20 bytes written, 20 stored\n", ": 4 MiB from vpu_private, now held by the driver\n",
          ", major 1, minor 3\n"}},
        {{"memory", "1048576", "0"},
         0,
         {"memory: 4 bytes written, 4 stored\n", ": 1 MiB from vpu_protected (protected), now held by the driver\n"}},
        {{"memory", "65536", "2"}, 0, {": 64 KiB from vpu_private, now held by the driver\n"}},
        {{"hardware"}, 0, {"hardware: 4 bytes written, 4 stored\n  bytes: 01 00 00 00\n  result 1 (VPU initialised)\n"}},
        {{"--timeout", "500", "firmware", "missing.bin"},
         1,
         {"no reply on /sys" + devpath + "/firmware within 500 ms"}},
        {{"--devpath", "/devices/other/vpu1", "hardware"}, 0, {"request: add@/devices/other/vpu1 TYPE=hardware\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        expect_lines(request(c.args), c.status, c.lines);
    }
    // With a timeout of 0, -1 means that the process is still running, which is the wanted outcome
    // here: the daemon has to outlive the request for a missing image too.
    EXPECT_EQ(norv_sim_process_wait(daemon.get(), 0), -1) << "the daemon ended:\n"
                                                          << norv_sim_process_output(daemon.get(), 0);
}

}  // namespace
