// SPDX-License-Identifier: BSD-2-Clause
#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

#include "unique_fd.h"

namespace norv_sim_tee::trace {
namespace {

// A long-running process (a daemon under a storm of requests) must not grow
// without bound; tests clear the trace long before this.
constexpr size_t kMemoryLines = 10000;

struct Sink {
    std::mutex mu;
    std::deque<std::string> memory;
    norv::UniqueFd file;
};

// Never destroyed: the exit line is written after static destructors ran.
Sink &sink() {
    static Sink *s = new Sink;
    return *s;
}

// One write() per line, so that a line is whole in the file even when the
// process is killed right after, and lines of several processes that share
// the file never mix.
void write_line(int fd, const std::string &line) {
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace

void open_file(const char *path) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "norv_sim_tee: cannot open trace file %s\n", path);
        return;
    }
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    s.file.reset(fd);
}

void emit(const std::string &text) {
    std::string line = text;
    line += '\n';
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.file) write_line(s.file.get(), line);
    if (s.memory.size() == kMemoryLines) s.memory.pop_front();
    s.memory.push_back(std::move(line));
}

std::string snapshot() {
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    std::string all;
    for (const std::string &line : s.memory) all += line;
    return all;
}

void clear() {
    Sink &s = sink();
    std::lock_guard<std::mutex> lock(s.mu);
    s.memory.clear();
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace norv_sim_tee::trace
