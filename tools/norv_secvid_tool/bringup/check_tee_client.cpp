// SPDX-License-Identifier: BSD-2-Clause
// Checks of the TEE client side: which libteec this process loaded, and a session with the trusted application.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "check.h"
#include "norv_secvid_ca.h"
#include "session_probe.h"

namespace bringup {

namespace {

// DT_SONAME of a loaded object, from its dynamic section; "" when it has none.
std::string sonameOf(const link_map *object)
{
    const ElfW(Addr) base = object->l_addr;
    const char *strtab = nullptr;
    ElfW(Xword) soname = 0;
    bool hasSoname = false;
    for (const ElfW(Dyn) *d = object->l_ld; d != nullptr && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) {
            // glibc relocates the entry in place on most targets; an unrelocated one is an offset from the base.
            const ElfW(Addr) at = d->d_un.d_ptr;
            strtab = reinterpret_cast<const char *>(at < base ? at + base : at);
        } else if (d->d_tag == DT_SONAME) {
            soname = d->d_un.d_val;
            hasSoname = true;
        }
    }
    return strtab != nullptr && hasSoname ? std::string(strtab + soname) : std::string();
}

}  // namespace

CheckResult checkLibteec()
{
    const char id[] = "libteec";
    void *function = dlsym(RTLD_DEFAULT, "TEEC_InitializeContext");
    Dl_info info;
    link_map *object = nullptr;
    if (function == nullptr ||
        dladdr1(function, &info, reinterpret_cast<void **>(&object), RTLD_DL_LINKMAP) == 0 || object == nullptr)
        return failed(id, "no TEEC_InitializeContext in this process", "install OP-TEE's client library (libteec)");
    char real[PATH_MAX];
    const char *path = realpath(info.dli_fname, real) != nullptr ? real : info.dli_fname;
    std::string soname = sonameOf(object);
    if (soname.empty()) {
        const char *slash = strrchr(info.dli_fname, '/');
        soname = slash != nullptr ? slash + 1 : info.dli_fname;
    }
    return passed(id, soname + " from " + path);
}

CheckResult checkSession(const CheckResult &devices, const CheckResult &supplicant, const TeePlatform &platform)
{
    const char id[] = "ta-session";
    const std::string ta = std::string("the trusted application ") + NORV_SECVID_TA_UUID_STRING;
    // OP-TEE's libteec opens /dev/tee0 for every context: without it no session can tell anything more.
    if (devices.verdict == Verdict::kFail)
        return skipped(id, "needs /dev/tee0 (tee-device above)");
    const SessionProbe probe = probeSession();
    if (probe.stage == SessionProbe::kOpened)
        return passed(id, "a session with " + ta + " opened and closed");
    const Diagnosis d = diagnose(probe);
    if (supplicant.verdict == Verdict::kFail)
        return skipped(id, "no session with " + ta + " (" + d.cause + "), as tee-supplicant above explains");
    const std::string board = d.remedy.empty() ? "see the TEE's log (dmesg, tee-supplicant's output)" : d.remedy;
    return failed(id, "no session with " + ta + ": " + d.cause,
                  remedyFor(platform, board,
                            "the simulated TEE carries the trusted application itself, so a refusal is one that "
                            "its fault injection made (NORV_SIM_TEE_FAIL) or a fault of the simulator: its trace "
                            "(NORV_SIM_TEE_TRACE) shows the call (sim/tee/README.md)"));
}

}  // namespace bringup
