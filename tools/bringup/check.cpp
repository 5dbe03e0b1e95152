// SPDX-License-Identifier: BSD-2-Clause
// check: every check of check.h in order, as text lines or as one JSON document.
#include "check.h"

#include <cstdio>
#include <string>

#include "commands.h"

namespace bringup {

namespace {

// Runs the checks in a fixed order, gathers their results in one vector, counts the verdicts and
// prints everything as text or JSON. The order matters because some checks take the results of
// earlier ones to decide whether to run or how to explain a failure. Both printers read the same
// vector, and the counts array is indexed by the verdict's enum value.
const char *verdictName(Verdict v)
{
    switch (v) {
    case Verdict::kPass: return "PASS";
    case Verdict::kFail: return "FAIL";
    case Verdict::kSkip: return "SKIP";
    }
    // Reached just for a value outside the enumerators. With no default case, a compiler can warn
    // when a new verdict is not handled above.
    return "?";
}

// A JSON string: quotes, backslashes and control bytes escaped; other bytes as they are.
std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control bytes below; unsigned, it is 195 and is copied as it is.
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
        printf("%s  %-20s %s", verdictName(r.verdict), r.id.c_str(), r.saw.c_str());
        if (!r.remedy.empty())
            printf("; remedy: %s", r.remedy.c_str());
        printf("\n");
    }
}

void printJson(const std::vector<CheckResult> &results, int counts[3])
{
    printf("{\"checks\": [");
    for (size_t i = 0; i < results.size(); ++i) {
        const CheckResult &r = results[i];
        printf("%s\n  {\"id\": %s, \"result\": \"%s\", \"saw\": %s, \"remedy\": %s}", i == 0 ? "" : ",",
               jsonString(r.id).c_str(), verdictName(r.verdict), jsonString(r.saw).c_str(),
               jsonString(r.remedy).c_str());
    }
    printf("\n ],\n \"passed\": %d, \"failed\": %d, \"skipped\": %d}\n", counts[0], counts[1], counts[2]);
}

}  // namespace

int runCheck(const Args &args)
{
    std::vector<CheckResult> results;
    results.push_back(checkLibteec());
    // Kept by name because the driver, session and register-fd checks each take this result.
    const CheckResult devices = checkTeeDevices();
    results.push_back(devices);
    results.push_back(checkTeeDriver(devices));
    const CheckResult supplicant = checkSupplicant();
    results.push_back(supplicant);
    results.push_back(checkSession({devices, supplicant}));
    const std::vector<CheckResult> heaps = checkHeaps();
    results.insert(results.end(), heaps.begin(), heaps.end());
    results.push_back(checkRegisterFd(devices, heaps));
    results.push_back(checkVpu());
    results.push_back(checkDaemon());

    int counts[3] = {0, 0, 0};
    // Relies on the enum order kPass 0, kFail 1, kSkip 2, which the printed totals also follow. A
    // further verdict needs a larger array here and in printJson.
    for (const CheckResult &r : results)
        ++counts[static_cast<int>(r.verdict)];
    if (args.flag("--json")) {
        printJson(results, counts);
    } else {
        printText(results);
        printf("%d passed, %d failed, %d skipped\n", counts[0], counts[1], counts[2]);
    }
    fflush(stdout);
    // Skips do not count against the exit status; a single failure does.
    return counts[static_cast<int>(Verdict::kFail)] == 0 ? kExitOk : kExitFailed;
}

}  // namespace bringup
