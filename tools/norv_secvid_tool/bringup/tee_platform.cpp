// SPDX-License-Identifier: BSD-2-Clause
#include "tee_platform.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace bringup {

namespace {

constexpr const char kClassDevice[] = "/sys/class/tee/tee0";

// The last component of a symbolic link's target; "" when `path` is no link.
std::string linkName(const std::string &path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    if (n <= 0)
        return "";
    target[n] = '\0';
    const std::string text(target);
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

const char kSimulatedTeeDriver[] = "norv_sim_tee";

std::string TeePlatform::text() const
{
    if (simulated())
        return std::string("the simulated TEE driver ") + kSimulatedTeeDriver;
    if (driver.empty())
        return "";
    return "driver " + driver + (device.empty() ? "" : " of " + device);
}

TeePlatform findTeePlatform()
{
    TeePlatform platform;
    struct stat st;
    platform.described = stat(kClassDevice, &st) == 0;
    if (!platform.described)
        return platform;
    const std::string device = std::string(kClassDevice) + "/device";
    platform.device = linkName(device);
    platform.driver = linkName(device + "/driver");
    return platform;
}

const char *machineName()
{
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "arm";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "i386";
#else
    static struct utsname names;
    return uname(&names) == 0 ? names.machine : "unknown";
#endif
}

bool machineRunsOpTee()
{
#if defined(__aarch64__) || defined(__arm__)
    return true;
#else
    return false;
#endif
}

}  // namespace bringup
