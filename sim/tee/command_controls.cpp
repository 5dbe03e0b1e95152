// SPDX-License-Identifier: BSD-2-Clause
#include "command_controls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norv_secvid_ta_protocol.h"
#include "unique_fd.h"

namespace norv_sim_tee {
namespace {

// Settings parsed from two environment variables steer the command hooks below. The first hook to
// run parses both, and later calls reuse that result. A malformed value is reported on stderr and
// leaves its control off, without affecting the other.
struct Controls {
    long gate_cmd = -1;
    std::string gate_fifo;
    // A separate flag is needed because every int32_t, including 0 and -1, is a valid value to
    // write.
    bool rewrite_fd = false;
    int32_t fd = 0;
};

// Base 0 accepts C prefixes, so "0x10" gives 16 and "010" gives 8. Empty text, trailing characters
// and overflow fail, leaving `out` untouched.
bool parse_long(const char *text, long *out) {
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = v;
    return true;
}

Controls load() {
    Controls c;
    if (const char *gate = std::getenv("NORV_SIM_TEE_GATE"); gate != nullptr) {
        // The first colon splits the text, so the path may itself contain colons: "2:/tmp/a:b"
        // gives command 2 and "/tmp/a:b".
        const char *colon = std::strchr(gate, ':');
        long cmd = -1;
        if (colon == nullptr || colon[1] == '\0' || !parse_long(std::string(gate, colon).c_str(), &cmd) || cmd < 0) {
            std::fprintf(stderr, "norv_sim_tee: ignoring malformed NORV_SIM_TEE_GATE=\"%s\"\n", gate);
        } else {
            c.gate_cmd = cmd;
            c.gate_fifo = colon + 1;
        }
    }
    if (const char *fd = std::getenv("NORV_SIM_TEE_LOAD_FW_DESC_FD"); fd != nullptr) {
        long v = 0;
        if (!parse_long(fd, &v) || v < INT32_MIN || v > INT32_MAX) {
            std::fprintf(stderr, "norv_sim_tee: ignoring malformed NORV_SIM_TEE_LOAD_FW_DESC_FD=\"%s\"\n", fd);
        } else {
            c.rewrite_fd = true;
            c.fd = static_cast<int32_t>(v);
        }
    }
    return c;
}

const Controls &controls() {
    // Initialised once, even with concurrent callers; later changes to the environment have no
    // effect.
    static const Controls c = load();
    return c;
}

}  // namespace

void wait_at_gate(uint32_t cmd) {
    const Controls &c = controls();
    if (c.gate_cmd != static_cast<long>(cmd)) return;
    // Opening for reading returns once the test has opened the FIFO for
    // writing: that is how it learns that the command waits here.
    norv::UniqueFd fifo(open(c.gate_fifo.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fifo) {
        std::fprintf(stderr, "norv_sim_tee: cannot open the gate %s: %s\n", c.gate_fifo.c_str(), std::strerror(errno));
        return;
    }
    char byte;
    // Only an interrupted read is retried. End of file also releases the command, when the writer
    // closes without sending a byte.
    while (read(fifo.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

void rewrite_fw_desc_fd(std::vector<uint8_t> &desc) {
    const Controls &c = controls();
    // A descriptor too short to contain the whole field is left unchanged.
    if (c.rewrite_fd && desc.size() >= NORV_SECVID_FW_DESC_FD_OFFSET + sizeof c.fd)
        std::memcpy(&desc[NORV_SECVID_FW_DESC_FD_OFFSET], &c.fd, sizeof c.fd);
}

}  // namespace norv_sim_tee
