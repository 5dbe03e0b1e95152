/*
 * The TEE's answer to the library's last refused call, read from the
 * library's own log lines (library_log.h), and its wording: the TEE Client
 * API's name for the result, who answered (the origin), and what to do about
 * the answers that have one remedy whatever the command.
 */
#ifndef NORV_SECVID_TOOL_TEE_RESULT_H
#define NORV_SECVID_TOOL_TEE_RESULT_H

#include <cstdint>
#include <string>

namespace bringup {

struct TeeAnswer {
    enum Call { kNone, kOpenSession, kInvoke, kRegister } call = kNone;
    uint32_t result = 0;
    uint32_t origin = 0;  // kOpenSession and kInvoke only; registrations have none

    bool is(uint32_t r, uint32_t o) const { return call != kNone && result == r && origin == o; }
};

/* The last refused open, invoke or registration that `log` reports; call kNone when there is none. */
TeeAnswer lastTeeAnswer(const std::string &log);

/* "TEEC_ERROR_SHORT_BUFFER (0xffff0010) from the trusted application", or, for
 * a registration, "the TEE refused to register the buffer: TEEC_ERROR_...". */
std::string describe(const TeeAnswer &answer);

/*
 * The reason why no session could be opened, with its remedy: the TEE's
 * answer when the library logged one, otherwise the TEE context that could
 * not be had (the library logs nothing for that).
 */
std::string sessionFailure(const std::string &log);

}  // namespace bringup

#endif
