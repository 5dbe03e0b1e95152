// SPDX-License-Identifier: BSD-2-Clause
#include "lib_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace norv_test {

// Text beyond 4095 characters is cut off, so expected lines have to stay shorter than that.
std::string strf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Flushes first, so text that is still buffered goes to the real standard output and not into the
// capture. The old descriptor is duplicated before fd 1 is replaced, as finish() needs it to undo
// the change.
StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    saved_.reset(dup(STDOUT_FILENO));
    mem_.reset(memfd_create("captured-stdout", MFD_CLOEXEC));
    if (!saved_.valid() || !mem_.valid() || dup2(mem_.get(), STDOUT_FILENO) < 0) {
        ADD_FAILURE() << "cannot redirect standard output";
    }
}

// Restores standard output when a failed assertion leaves a test early; after an explicit finish()
// it has nothing left to undo.
StdoutCapture::~StdoutCapture() { finish(); }

// A valid saved_ marks a capture in progress. Later calls skip the block and return the same text
// again from raw_.
std::string StdoutCapture::finish() {
    if (saved_.valid()) {
        // Has to run while fd 1 is still the memfd, or the last buffered lines would miss the
        // capture.
        std::fflush(stdout);
        dup2(saved_.get(), STDOUT_FILENO);
        saved_.reset();
        char buf[4096];
        // Reads by explicit offset, because fd 1 shared the memfd's file position and the writes
        // have left it at the end.
        off_t off = 0;
        for (;;) {
            ssize_t n = pread(mem_.get(), buf, sizeof buf, off);
            if (n <= 0) break;
            raw_.append(buf, static_cast<size_t>(n));
            off += n;
        }
        mem_.reset();
    }
    return normalize_log(raw_);
}

// For "[NORV_SECVID_CA] f 12: x", i stops after "f" and digits after "12". The text up to i is
// copied and copying resumes at ": x", which gives "[NORV_SECVID_CA] f: x".
std::string normalize_log(const std::string &text) {
    static const std::string tag = "[NORV_SECVID_CA] ";
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(tag, pos);
        if (at == std::string::npos) break;
        size_t i = at + tag.size();
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
        size_t digits = i + 1;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        // A number is dropped only between one space and ": ", so a message that merely contains
        // digits stays as it is. The bounds are tested first, as compare() throws when its start
        // lies past the end.
        const bool numbered = i < text.size() && text[i] == ' ' && digits > i + 1 &&
                              text.compare(digits, 2, ": ") == 0;
        out.append(text, pos, i - pos);
        pos = numbered ? digits : i;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string ca_line(const char *func, const std::string &msg) {
    return std::string("[NORV_SECVID_CA] ") + func + ": " + msg;
}

// A missing key fails the test but does not end it. The static string keeps the returned reference
// valid.
const std::string &TraceLine::at(const std::string &key) const {
    static const std::string missing = "<missing>";
    auto it = fields.find(key);
    if (it == fields.end()) {
        ADD_FAILURE() << "trace line has no " << key << ": " << text;
        return missing;
    }
    return it->second;
}

// A missing or non-numeric field reads as 0, so a check against 0 relies on the failure that at()
// reports.
uint64_t TraceLine::num(const std::string &key) const { return std::strtoull(at(key).c_str(), nullptr, 0); }

std::vector<TraceLine> trace_lines() {
    std::vector<TraceLine> out;
    std::istringstream in(norv_sim_tee_trace());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        TraceLine t;
        t.text = line;
        std::istringstream words(line);
        std::string word;
        words >> t.call;
        while (words >> word) {
            // Splits at the first '=', so "p0=reg:shm=3" keeps "reg:shm=3" whole for parse_param.
            const size_t eq = word.find('=');
            if (eq == std::string::npos) continue;
            t.fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        out.push_back(t);
    }
    return out;
}

std::vector<TraceLine> trace_calls(const std::string &call) {
    std::vector<TraceLine> all = trace_lines();
    std::vector<TraceLine> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const TraceLine &t) { return t.call == call; });
    return out;
}

std::vector<std::string> trace_call_names() {
    std::vector<std::string> out;
    for (const TraceLine &t : trace_lines()) {
        if (t.call != "shm_register" && t.call != "shm_alloc" && t.call != "shm_free") out.push_back(t.call);
    }
    return out;
}

// "reg:shm=3:offset=0" gives kind "reg" and two numbers; "none" gives a kind and no fields.
TraceParam parse_param(const std::string &text) {
    TraceParam p;
    std::istringstream in(text);
    std::string part;
    std::getline(in, p.kind, ':');
    while (std::getline(in, part, ':')) {
        const size_t eq = part.find('=');
        if (eq == std::string::npos) continue;
        p.fields[part.substr(0, eq)] = std::strtoull(part.c_str() + eq + 1, nullptr, 0);
    }
    return p;
}

int memfd_with(const void *data, size_t len) {
    norv::UniqueFd fd(memfd_create("plain-memfd", MFD_CLOEXEC));
    // pwrite leaves the file position at 0, so a later read starts at the first byte. On a short
    // write the early return closes the descriptor.
    if (fd.valid() && len > 0 && pwrite(fd.get(), data, len, 0) != static_cast<ssize_t>(len)) return -1;
    return fd.release();
}

int count_open_fds() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n - 1;  // the directory's own descriptor
}

void EmptyTeeTest::SetUp() {
    norv_sim_tee_fail_clear();
    norv_sim_tee_counts counts{};
    norv_sim_tee_get_counts(&counts);
    // Fails here, and not in the test's own checks, when something is still live from before.
    ASSERT_EQ(counts.contexts + counts.sessions + counts.shms + counts.faults, 0u)
        << "the simulated TEE is not empty before the test";
    norv_sim_tee_trace_clear();
}

void EmptyTeeTest::TearDown() {
    // Sessions go before descriptors, so registrations are released while their buffers are still
    // open. The counts come last.
    for (norv_secvid_context *s : sessions_) norv_secvid_close_session(s);
    sessions_.clear();
    fds_.clear();
    // An injected failure that was never used up must not hit the next test.
    norv_sim_tee_fail_clear();
    norv_sim_tee_counts counts{};
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.contexts, 0u);
    EXPECT_EQ(counts.sessions, 0u);
    EXPECT_EQ(counts.shms, 0u);
    EXPECT_EQ(counts.faults, 0u) << norv_sim_tee_trace();
}

norv_secvid_context *EmptyTeeTest::open_session() {
    norv_secvid_context *s = norv_secvid_open_session();
    if (s != nullptr) sessions_.push_back(s);
    return s;
}

void EmptyTeeTest::close_session(norv_secvid_context *session) {
    // Taken off the list first, or TearDown would close the session a second time.
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
    norv_secvid_close_session(session);
}

int EmptyTeeTest::track_fd(int fd) {
    // The fixture now owns the descriptor, so the caller must not close it.
    if (fd >= 0) fds_.emplace_back(fd);
    return fd;
}

std::vector<NotDmaBuf> EmptyTeeTest::not_dma_buf_descriptors(int buffer) {
    const char bytes[] = "ordinary memory";
    const int plain = track_fd(memfd_with(bytes, sizeof bytes));
    std::vector<NotDmaBuf> fds = {{plain, false}};
    if (buffer >= 0) {
        const int path = track_fd(open(strf("/proc/self/fd/%d", buffer).c_str(), O_PATH | O_CLOEXEC));
        if (path < 0) ADD_FAILURE() << "O_PATH open: " << std::strerror(errno);
        fds.push_back({path, false});
    }
    // Far above what the test and its log capture open meanwhile.
    const int closed = fcntl(plain, F_DUPFD_CLOEXEC, 900);
    if (closed < 0)
        ADD_FAILURE() << "dup: " << std::strerror(errno);
    else
        close(closed);
    fds.push_back({closed, true});
    // Marked false although it names no file: -1 is expected to be refused with the "not a
    // DMA-BUF" line, unlike the closed number.
    fds.push_back({-1, false});
    return fds;
}

std::string NotDmaBuf::refusal(const char *kind) const {
    return not_open ? ca_line("norv_dma_get_buffer_id", strf("Failed to get DMA buffer id for fd=%d\n", fd))
                    : ca_line("norv_secvid_check_dma_buf", strf("Refusing %s buffer(%d): not a DMA-BUF\n", kind, fd));
}

}  // namespace norv_test
