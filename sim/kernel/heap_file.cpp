// SPDX-License-Identifier: BSD-2-Clause
// Text format of simulated heap files (see heap_file.h).
#include "heap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norv_sim {
namespace {

// A name must hold 1 to 63 characters so that it fits HeapSpec::name with its terminator. A
// newline would end the "name=" line early, and norv_sim_dmabuf_identify takes the heap name up to
// the first ':' of the memfd name.
bool valid_name(const char *name) {
    size_t n = std::strlen(name);
    if (n == 0 || n >= sizeof HeapSpec{}.name) return false;
    return std::strpbrk(name, ":/\n") == nullptr;
}

// Value of "key=" on a line of its own, copied into `out`; false when absent.
bool find_value(const char *text, size_t len, const char *key, char *out, size_t cap) {
    const size_t klen = std::strlen(key);
    size_t pos = 0;
    // The text need not end in NUL or in a newline, so each search is bounded by the bytes left,
    // and a last line without '\n' runs to the end.
    while (pos < len) {
        const char *line = text + pos;
        const char *nl = static_cast<const char *>(std::memchr(line, '\n', len - pos));
        size_t llen = nl ? static_cast<size_t>(nl - line) : len - pos;
        // Testing llen > klen first keeps line[klen] inside the line. The '=' must follow the key
        // directly, so a longer key that starts the same does not match. For "pool=4096", llen is
        // 9, klen 4 and vlen 4.
        if (llen > klen && std::memcmp(line, key, klen) == 0 && line[klen] == '=') {
            size_t vlen = llen - klen - 1;
            if (vlen >= cap) return false;
            std::memcpy(out, line + klen + 1, vlen);
            out[vlen] = '\0';
            return true;
        }
        pos += llen + 1;
    }
    return false;
}

bool parse_u64(const char *s, uint64_t *out) {
    // strtoull itself would skip leading blanks and take a sign, turning "-1" into the largest
    // value; requiring a digit first rules both out.
    if (*s < '0' || *s > '9') return false;
    // strtoull reports overflow only through errno, so an older value must be cleared before the
    // call.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

}  // namespace

size_t heap_format(const HeapSpec &config, char *buf, size_t cap) {
    if (!valid_name(config.name)) return 0;
    // These two combinations are the ones heap_parse refuses as well, so a file written here can
    // be read back.
    if (config.is_protected && !config.is_contiguous) return 0;
    if (config.is_tee && !config.is_contiguous) return 0;
    int n = std::snprintf(buf, cap, "%sname=%s\ncapacity=%" PRIu64 "\nprotected=%d\ncontiguous=%d\ntee=%d\n",
                          kHeapMagic, config.name, config.capacity, config.is_protected ? 1 : 0,
                          config.is_contiguous ? 1 : 0, config.is_tee ? 1 : 0);
    // snprintf returns the length the full text would need, so n >= cap means it was cut short.
    if (n < 0 || static_cast<size_t>(n) >= cap) return 0;
    if (config.pool != 0) {
        // Starts on the terminator of the first part, which joins the two texts.
        const int m = std::snprintf(buf + n, cap - static_cast<size_t>(n), "pool=%" PRIu64 "\n", config.pool);
        if (m < 0 || static_cast<size_t>(m) >= cap - static_cast<size_t>(n)) return 0;
        n += m;
    }
    return static_cast<size_t>(n);
}

bool heap_parse(const char *text, size_t len, HeapSpec *out) {
    // The magic includes its newline, so what follows begins at the start of a line, as find_value
    // expects.
    const size_t mlen = sizeof kHeapMagic - 1;
    if (len < mlen || std::memcmp(text, kHeapMagic, mlen) != 0) return false;
    text += mlen;
    len -= mlen;
    HeapSpec config{};
    char value[32];
    uint64_t prot = 0;
    if (!find_value(text, len, "name", config.name, sizeof config.name) || !valid_name(config.name)) return false;
    if (!find_value(text, len, "capacity", value, sizeof value) || !parse_u64(value, &config.capacity)) return false;
    if (!find_value(text, len, "protected", value, sizeof value) || !parse_u64(value, &prot) || prot > 1)
        return false;
    config.is_protected = prot == 1;
    uint64_t contiguous = 1;
    if (find_value(text, len, "contiguous", value, sizeof value) &&
        (!parse_u64(value, &contiguous) || contiguous > 1 || (contiguous == 0 && config.is_protected)))
        return false;
    config.is_contiguous = contiguous == 1;
    // Without a "tee" line the flag follows "contiguous": a file with contiguous=0 gives tee 0,
    // one with neither line gives 1.
    uint64_t tee = contiguous;
    if (find_value(text, len, "tee", value, sizeof value) &&
        (!parse_u64(value, &tee) || tee > 1 || (tee == 1 && contiguous == 0)))
        return false;
    config.is_tee = tee == 1;
    if (find_value(text, len, "pool", value, sizeof value) && !parse_u64(value, &config.pool)) return false;
    // Filled only after every check has passed, so a refused text leaves the caller's struct
    // untouched.
    if (out != nullptr) *out = config;
    return true;
}

bool heap_read_fd(int fd, HeapSpec *out) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<size_t>(st.st_size) > kHeapFileMax)
        return false;
    char text[kHeapFileMax];
    // pread leaves the descriptor's file offset as the caller had it.
    ssize_t n = pread(fd, text, sizeof text, 0);
    if (n < 0 && errno == EBADF) {
        // Opened write-only: read through a fresh descriptor of the same file.
        // A raw openat keeps the preload's own open wrapper out of the way.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        int rfd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, proc, O_RDONLY | O_CLOEXEC));
        if (rfd < 0) return false;
        n = pread(rfd, text, sizeof text, 0);
        syscall(SYS_close, rfd);
    }
    if (n <= 0) return false;
    return heap_parse(text, static_cast<size_t>(n), out);
}

}  // namespace norv_sim
