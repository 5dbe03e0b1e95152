/* SPDX-License-Identifier: BSD-2-Clause */
// Shared pieces of the library tests: capturing standard output, reading the
// simulated TEE's trace, and a fixture that proves nothing stays live.
#ifndef NORV_LIB_TEST_SUPPORT_H
#define NORV_LIB_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "installed_ta.h"
#include "norv_secvid_ca.h"
#include "norv_sim_tee.h"
#include "tee_uapi.h"
#include "traced_types.h"
#include "unique_fd.h"

namespace norv_test {

std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Redirects fd 1 into a memfd from construction until finish().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Everything written since construction, line numbers of the library's
    // log prefix removed (see normalize_log).
    std::string finish();
    std::string raw() const { return raw_; }

private:
    norv::UniqueFd saved_;
    norv::UniqueFd mem_;
    std::string raw_;
};

// "[NORV_SECVID_CA] <func> <line>: msg" -> "[NORV_SECVID_CA] <func>: msg".
std::string normalize_log(const std::string &text);

// The library's log line as normalize_log leaves it.
std::string ca_line(const char *func, const std::string &msg);

// One line of the simulated TEE's trace: the call and its key=value fields.
struct TraceLine {
    std::string call;
    std::map<std::string, std::string> fields;
    std::string text;
    const std::string &at(const std::string &key) const;
    uint64_t num(const std::string &key) const;  // decimal or 0x hex
};
std::vector<TraceLine> trace_lines();
std::vector<TraceLine> trace_calls(const std::string &call);
// Calls in order, e.g. {"register", "invoke", "release"}. The simulated
// driver also traces the shared memory that OP-TEE's libteec registers or
// allocates around each call for its temporary references (shm_register,
// shm_alloc, shm_free): that is the client library's doing, not this
// library's, and is left out here.
std::vector<std::string> trace_call_names();

// Parameter text of an invoke line: "reg:shm=3:size=4194304:offset=0".
struct TraceParam {
    std::string kind;  // none, value, tmp, reg
    std::map<std::string, uint64_t> fields;
};
TraceParam parse_param(const std::string &text);

// A memfd holding `data`; not a DMA-BUF, so the TEE refuses to register it.
int memfd_with(const void *data, size_t len);

int count_open_fds();

// A descriptor that names no DMA-BUF, and the line a command refuses it with.
struct NotDmaBuf {
    int fd;
    bool not_open;  // a number that names no open file
    std::string refusal(const char *kind) const;
};

// Every test starts and ends with an empty simulated TEE: no context,
// session or registration live and no accounting fault.
class EmptyTeeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Closed in TearDown before the counts are checked.
    norv_secvid_context *open_session();
    // Closes one of them now (to look at what close does).
    void close_session(norv_secvid_context *session);
    // Closed in TearDown after the sessions.
    int track_fd(int fd);
    // Descriptors that name no DMA-BUF: an open memfd, an O_PATH descriptor
    // of the DMA-BUF `buffer` (when one is given), a number that is not open
    // and -1.
    std::vector<NotDmaBuf> not_dma_buf_descriptors(int buffer = -1);
    std::vector<norv_secvid_context *> sessions_;
    std::vector<norv::UniqueFd> fds_;
};

}  // namespace norv_test

#endif  // NORV_LIB_TEST_SUPPORT_H
