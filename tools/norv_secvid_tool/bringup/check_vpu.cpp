// SPDX-License-Identifier: BSD-2-Clause
// The VPU device: the device folder under /sys/devices with the driver's firmware, memory and hardware attributes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "check.h"
#include "unique_fd.h"

namespace bringup {

namespace {

// Finds the VPU by what its folder contains rather than by a device name, which may differ between
// boards. The walk gathers each folder under /sys/devices that has at least one of the attributes,
// and checkVpu keeps the fullest one. A partial match is thus reported with the attributes it
// lacks, instead of as no device. Only a complete folder goes on to the write test, which opens
// the attributes but writes nothing to them.
const char *const kAttributes[] = {"firmware", "memory", "hardware"};
// Deep enough for any platform device path; bounds the walk.
constexpr int kMaxDepth = 16;

// Names in present follow the order of kAttributes, and collect stores only candidates with at
// least one.
struct Candidate {
    std::string dir;
    std::vector<std::string> present;
};

// With lstat a symbolic link is judged as a link, so one that points to a regular file does not
// count.
bool isRegularFile(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every folder below `dir` (symbolic links not followed) that has at least one of the attributes.
void collect(const std::string &dir, int depth, std::vector<Candidate> *out)
{
    Candidate here{dir, {}};
    for (const char *name : kAttributes) {
        if (isRegularFile(dir + "/" + name))
            here.present.push_back(name);
    }
    // Recorded before the descent, so a parent comes ahead of its children in the list, which
    // matters when checkVpu breaks a tie. It also keeps a folder whose listing then cannot be
    // opened.
    if (!here.present.empty())
        out->push_back(here);
    // The starting folder has depth 0, so a folder at depth 16 is still examined but its children
    // are not.
    if (depth >= kMaxDepth)
        return;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    // Subfolders are gathered first and the directory closed before the recursion, so the walk
    // holds one directory open at a time rather than one per level.
    std::vector<std::string> subdirs;
    while (const dirent *entry = readdir(d)) {
        if (entry->d_name[0] == '.')
            continue;
        // Some filesystems do not report the entry's type; lstat settles those. Links are left out
        // either way, which keeps the walk from looping through sysfs's many cross links.
        if (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && [&] {
                struct stat st;
                return lstat((dir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }()))
            subdirs.push_back(dir + "/" + entry->d_name);
    }
    closedir(d);
    for (const auto &sub : subdirs)
        collect(sub, depth + 1, out);
}

// Opening an attribute for writing calls no store(): only a write does.
bool writable(const std::string &path)
{
    return norv::UniqueFd(open(path.c_str(), O_WRONLY | O_CLOEXEC)).valid();
}

std::string join(const std::vector<std::string> &words)
{
    std::string text;
    for (const auto &w : words)
        text += (text.empty() ? "" : ", ") + w;
    return text;
}

}  // namespace

CheckResult checkVpu(const TeePlatform &platform)
{
    const char id[] = "vpu-device";
    const std::string remedy =
        remedyFor(platform,
                  "load and bind the VPU's kernel driver: it makes the firmware, memory and hardware attributes "
                  "that the daemon answers (docs/driver-interface.md)",
                  "the simulated VPU driver makes the device while a program holds it (norv_sim_vpu_request for "
                  "one request); " + std::string(kSimulatedBoardRemedy));
    struct stat st;
    if (stat("/sys/devices", &st) != 0)
        return skipped(id, "no /sys/devices here (sysfs is not mounted)");
    std::vector<Candidate> candidates;
    collect("/sys/devices", 0, &candidates);
    const Candidate *best = nullptr;
    for (const Candidate &c : candidates) {
        // The strict comparison lets the first folder win a tie: with counts 1, 3 and 3 the second
        // is chosen. The pointer refers into candidates, which must not grow after this loop.
        if (best == nullptr || c.present.size() > best->present.size())
            best = &c;
    }
    if (best == nullptr)
        return failed(id, "no device under /sys/devices has the firmware, memory and hardware attributes", remedy);
    // The 3 is the number of entries in kAttributes and must change with it.
    if (best->present.size() < 3) {
        std::vector<std::string> missing;
        for (const char *name : kAttributes) {
            bool found = false;
            for (const auto &p : best->present)
                found = found || p == name;
            if (!found)
                missing.push_back(name);
        }
        return failed(id, best->dir + " has " + join(best->present) + " but lacks " + join(missing), remedy);
    }
    std::vector<std::string> closed;
    for (const char *name : kAttributes) {
        if (!writable(best->dir + "/" + name))
            closed.push_back(name);
    }
    const std::string saw = best->dir + " has firmware, memory and hardware";
    if (closed.empty())
        return passed(id, saw + ", each writable");
    // For an ordinary user a refused open is expected and passes with a note; the same refusal for
    // root means the daemon could not answer either, so it fails.
    if (geteuid() != 0)
        return passed(id, saw + "; " + join(closed) + " not writable by uid " + std::to_string(geteuid()) +
                              " (the daemon writes them as root)");
    return failed(id, saw + ", but root cannot write " + join(closed),
                  "the driver must make the attributes writable (mode 0200 or 0600) for the daemon");
}

}  // namespace bringup
