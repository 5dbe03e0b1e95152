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

CheckResult checkSession(const std::vector<CheckResult> &earlier)
{
    const char id[] = "ta-session";
    const SessionProbe probe = probeSession();
    const std::string ta = std::string("the trusted application ") + NORV_SECVID_TA_UUID_STRING;
    if (probe.stage == SessionProbe::kOpened)
        return passed(id, "a session with " + ta + " opened and closed");
    const Diagnosis d = diagnose(probe);
    for (const CheckResult &r : earlier) {
        if (r.verdict == Verdict::kFail)
            return skipped(id, "no session with " + ta + " (" + d.cause + "), as " + r.id + " above explains");
    }
    return failed(id, "no session with " + ta + ": " + d.cause,
                  d.remedy.empty() ? "see the TEE's log (dmesg, tee-supplicant's output)" : d.remedy);
}

}  // namespace bringup
