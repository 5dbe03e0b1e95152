// SPDX-License-Identifier: BSD-2-Clause
// check: every check of check.h in order, as text lines or as one JSON document.
#include "check.h"

#include <cstdio>
#include <string>

#include "commands.h"
#include "library_lines.h"
#include "shown_text.h"

namespace bringup {

// Runs the checks one after another, then reports them together as text or JSON. runCheck looks up
// the platform once and passes it to allChecks, which keeps the results that later checks depend
// on and hands them over, so the order of the calls matters. The verdicts are tallied before
// printing, and the tally also decides the exit code.
const char kSimulatedBoardRemedy[] =
    "tools/setup/run-check.sh in the source tree runs check on the whole simulated board (its sandbox with the heaps and "
    "TEE devices, the supplicant's stand-in, a VPU device and the daemon)";

namespace {

const char *verdictName(Verdict v)
{
    switch (v) {
    case Verdict::kPass: return "PASS";
    case Verdict::kFail: return "FAIL";
    case Verdict::kSkip: return "SKIP";
    }
    return "?";
}

// A JSON string of shown text (valid UTF-8 without controls, shown_text.h):
// quotes and backslashes escaped, control bytes too should any be left.
std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : shownText(text)) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // byte below 0x20; the unsigned copy lets it through unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void printText(const std::vector<CheckResult> &results)
{
    for (const CheckResult &r : results) {
        printf("%s  %-24s %s", verdictName(r.verdict), r.id.c_str(), shownText(r.saw).c_str());
        if (!r.remedy.empty())
            printf("; remedy: %s", shownText(r.remedy).c_str());
        printf("\n");
    }
}

void printJson(const std::vector<CheckResult> &results, int counts[3], bool simulated)
{
    printf("{\"checks\": [");
    for (size_t i = 0; i < results.size(); ++i) {
        const CheckResult &r = results[i];
        // The comma goes in front of each entry but the first, so neither one result nor an empty
        // list leaves a stray comma.
        printf("%s\n  {\"id\": %s, \"result\": \"%s\", \"saw\": %s, \"remedy\": %s}", i == 0 ? "" : ",",
               jsonString(r.id).c_str(), verdictName(r.verdict), jsonString(r.saw).c_str(),
               jsonString(r.remedy).c_str());
    }
    printf("\n ],\n \"passed\": %d, \"failed\": %d, \"skipped\": %d, \"simulated\": %s}\n", counts[0], counts[1],
           counts[2], simulated ? "true" : "false");
}

// Every check, in order.
std::vector<CheckResult> allChecks(const TeePlatform &platform)
{
    // Declared before the first check and held until the return, so that lines the library logs
    // meanwhile stay out of the standard output that carries the report.
    const LibraryLines toStderr(LibraryLines::To::kStderr);
    std::vector<CheckResult> results;
    results.push_back(checkLibteec());
    // Kept by name because the driver, session and registration checks all take this result to
    // decide whether they can run.
    const CheckResult devices = checkTeeDevices(platform);
    results.push_back(devices);
    results.push_back(checkTeeDriver(devices, platform));
    const CheckResult supplicant = checkSupplicant(platform);
    results.push_back(supplicant);
    const CheckResult session = checkSession(devices, supplicant, platform);
    results.push_back(session);
    const std::vector<CheckResult> heaps = checkHeaps(platform);
    results.insert(results.end(), heaps.begin(), heaps.end());
    // Takes the complete heap list, failures included: checkDump reads heaps and registrations
    // side by side, and dropping an entry from one would pair a heap with another's registration.
    const std::vector<CheckResult> registrations = checkRegistrations(devices, heaps, platform);
    results.insert(results.end(), registrations.begin(), registrations.end());
    results.push_back(checkDump(session, heaps, registrations));
    results.push_back(checkVpu(platform));
    results.push_back(checkDaemon(platform));
    return results;
}

}  // namespace

int runCheck(const Args &args)
{
    const TeePlatform platform = findTeePlatform();
    const std::vector<CheckResult> results = allChecks(platform);
    // Indexed by the value of Verdict: kPass 0, kFail 1, kSkip 2. Both printers read the slots in
    // that order, so reordering the enum would swap the printed totals.
    int counts[3] = {0, 0, 0};
    for (const CheckResult &r : results)
        ++counts[static_cast<int>(r.verdict)];
    if (args.flag("--json")) {
        printJson(results, counts, platform.simulated());
    } else {
        printText(results);
        if (platform.simulated())
            printf("On the simulated board: /dev/tee0 is served by the simulated TEE driver %s.\n", kSimulatedTeeDriver);
        printf("%d passed, %d failed, %d skipped\n", counts[0], counts[1], counts[2]);
    }
    fflush(stdout);
    // Skips do not count against the run: 9 passed, 0 failed and 3 skipped still returns kExitOk,
    // while a single failure returns kExitFailed.
    return counts[static_cast<int>(Verdict::kFail)] == 0 ? kExitOk : kExitFailed;
}

}  // namespace bringup
