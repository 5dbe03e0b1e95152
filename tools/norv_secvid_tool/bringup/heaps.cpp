// SPDX-License-Identifier: BSD-2-Clause
#include "heaps.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device_access.h"
#include "norv_secvid_ca.h"

namespace bringup {

std::vector<std::string> presentHeaps()
{
    std::vector<std::string> names;
    DIR *dir = opendir(NORV_SECVID_HEAP_DIR);
    if (dir == nullptr)
        return names;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string presentHeapsText()
{
    const std::vector<std::string> names = presentHeaps();
    if (names.empty()) {
        struct stat st;
        return stat(NORV_SECVID_HEAP_DIR, &st) == 0 ? "none" : "none (no " NORV_SECVID_HEAP_DIR ")";
    }
    std::string text;
    for (const auto &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string groupOf(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "?";
    const group *g = getgrgid(st.st_gid);
    return g != nullptr ? std::string(g->gr_name) : "gid " + std::to_string(st.st_gid);
}

Diagnosis heapFailure(const std::string &path, uint64_t size, int error)
{
    if (error == ENOENT)
        return {"no heap " + path + " (heaps present: " + presentHeapsText() + ")",
                "give one of those, or have the kernel provide this heap (a reserved-memory region of the device "
                "tree for the heap driver, or a udev rule that links the name to a heap that exists)"};
    const std::string cause =
        "cannot allocate " + std::to_string(size) + " bytes from " + path + ": " + strerror(error);
    switch (error) {
    case EACCES:
    case EPERM:
        return {cause, "this user may not open " + describeNode(path) + ": " + accessRemedy(path, kHeapUdevAdvice)};
    case ENOMEM:
        return {cause, "the heap cannot serve that much: ask for less, or enlarge its region"};
    default:
        return {cause, ""};
    }
}

}  // namespace bringup
