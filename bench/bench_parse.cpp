// SPDX-License-Identifier: BSD-2-Clause
/*
 * Uevent::parseEvent on typical messages against the floor of any parser: one
 * memchr pass that walks the same bytes string by string, finding every NUL
 * and touching nothing else.
 *
 * Linked with the daemon's own compiled object (norv_secvid_daemon_code, its
 * main made local), so the parser measured is the one the daemon runs.
 */
#include <benchmark/benchmark.h>

#include "norv_secvid_daemon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<char> message(const std::vector<std::string> &strings)
{
    std::vector<char> bytes;
    for (const std::string &s : strings) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back('\0');
    }
    return bytes;
}

const char kVpu[] = "/devices/platform/soc/38300000.vpu";

/* The VPU driver's firmware request, as the kernel delivers it. */
std::vector<char> firmwareRequest()
{
    return message({std::string("add@") + kVpu, "ACTION=add", std::string("DEVPATH=") + kVpu,
                    "SUBSYSTEM=platform", "SEQNUM=4721", "TYPE=firmware", "FIRMWARE=vpu_fw.bin.enc",
                    "NUMCORES=2"});
}

/* An ordinary uevent of another subsystem, the bulk of a coldplug storm. */
std::vector<char> usbDevice()
{
    return message({"add@/devices/pci0000:00/0000:00:14.0/usb1/1-2", "ACTION=add",
                    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2", "SUBSYSTEM=usb", "MAJOR=189",
                    "MINOR=1", "DEVNAME=bus/usb/001/002", "DEVTYPE=usb_device", "DRIVER=usb",
                    "PRODUCT=46d/c52b/1211", "TYPE=0/0/0", "BUSNUM=001", "DEVNUM=002", "SEQNUM=4722"});
}

const std::vector<char> &pick(int which)
{
    static const std::vector<char> messages[] = {firmwareRequest(), usbDevice()};
    return messages[which];
}

/* A record to parse into; constructing it decides about a one-byte non-request (nothing to do). */
Uevent &record()
{
    static char notARequest[] = "x";
    static Uevent event(notARequest, 1);
    return event;
}

void Parse_ParseEvent(benchmark::State &state)
{
    std::vector<char> bytes = pick(static_cast<int>(state.range(0)));
    Uevent &event = record();
    for (auto _ : state) {
        event.parseEvent(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(event.type);
        benchmark::DoNotOptimize(event.devpath);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(state.range(0) == 0 ? "firmware request" : "usb uevent");
}

void Parse_MemchrPass(benchmark::State &state)
{
    std::vector<char> bytes = pick(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const char *p = bytes.data();
        const char *end = p + bytes.size();
        int strings = 0;
        while (p < end) {
            const void *nul = memchr(p, '\0', static_cast<size_t>(end - p));
            if (nul == nullptr)
                break;
            p = static_cast<const char *>(nul) + 1;
            ++strings;
        }
        benchmark::DoNotOptimize(strings);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(state.range(0) == 0 ? "firmware request" : "usb uevent");
}

}  // namespace

BENCHMARK(Parse_ParseEvent)->Arg(0)->Arg(1);
BENCHMARK(Parse_MemchrPass)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
