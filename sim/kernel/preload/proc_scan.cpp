// SPDX-License-Identifier: BSD-2-Clause
// /proc walks for the simulated kernel's reference counts (proc_scan.h).
#include "proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace norv_sim {
namespace preload {
namespace {

// Walks /proc for processes, descriptors and mappings, and hands what it finds to a callback along
// with the caller's ctx. Directory walks go through for_each_entry, which reads getdents64 records
// in this struct's layout; a maps file is read in chunks, cut into lines and parsed in place.
// Strings given to a callback point into the walk's stack buffers, so it must copy what it keeps.
// A process id from for_each_sandbox_process can be passed to the other two walks inside its
// callback, since every walk has its own buffer and descriptor.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

int raw_open(int dirfd, const char *path, int flags) {
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags | O_CLOEXEC));
}
void raw_close(int fd) { syscall(SYS_close, fd); }

// Calls fn for each entry of an open directory except "." and "..".
template <typename Fn>
void for_each_entry(int dir, Fn fn) {
    alignas(8) char buf[8192];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        // Zero is the end of the directory and a negative value an error; both end the walk, and
        // callers are not told which.
        if (n <= 0) return;
        for (long off = 0; off < n;) {
            const auto *d = reinterpret_cast<const LinuxDirent64 *>(buf + off);
            // d_reclen covers the whole record, name and padding included, so it alone leads to
            // the next one.
            off += d->d_reclen;
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) fn(d->d_name);
        }
    }
}

bool all_digits(const char *s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

// Stops at the first character that is not a lowercase hex digit and leaves *p there: "1f-" gives
// 1 * 16 + 15 = 31 with *p on '-'.
uint64_t parse_hex(const char **p) {
    uint64_t v = 0;
    for (;; ++*p) {
        const char c = **p;
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint64_t>(c - 'a' + 10);
        else return v;
    }
}

uint64_t parse_dec(const char **p) {
    uint64_t v = 0;
    for (; **p >= '0' && **p <= '9'; ++*p) v = v * 10 + static_cast<uint64_t>(**p - '0');
    return v;
}

void skip_field(const char **p) {
    while (**p != ' ' && **p != '\0') ++*p;
    while (**p == ' ') ++*p;
}

// "start-end perms offset major:minor inode   path"
bool parse_mapping(const char *line, ProcMapping *m) {
    const char *p = line;
    m->start = parse_hex(&p);
    if (*p++ != '-') return false;
    m->end = parse_hex(&p);
    while (*p == ' ') ++p;
    skip_field(&p);  // perms
    skip_field(&p);  // offset
    m->dev_major = static_cast<unsigned>(parse_hex(&p));
    if (*p++ != ':') return false;
    m->dev_minor = static_cast<unsigned>(parse_hex(&p));
    while (*p == ' ') ++p;
    m->ino = parse_dec(&p);
    while (*p == ' ') ++p;
    // Points into `line`; an anonymous mapping leaves it on the final NUL, an empty string.
    m->path = p;
    return true;
}

}  // namespace

bool for_each_fd(const char *proc, ProcFdFn fn, void *ctx) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/fd", proc);
    const int dir = raw_open(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
    if (dir < 0) return false;
    for_each_entry(dir, [&](const char *name) {
        ProcFd entry{};
        entry.fd_dir = dir;
        entry.name = name;
        char link[256];
        const long n = syscall(SYS_readlinkat, dir, name, link, sizeof link - 1);
        // The descriptor may have been closed since the directory was read; such an entry is
        // skipped.
        if (n < 0) return;
        link[n] = '\0';
        entry.link = link;
        // Flags 0 follows the link, so st describes the open file, not the /proc link.
        if (syscall(SYS_newfstatat, dir, name, &entry.st, 0) != 0) return;
        fn(ctx, entry);
    });
    raw_close(dir);
    return true;
}

bool for_each_mapping(const char *proc, ProcMappingFn fn, void *ctx) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/maps", proc);
    const int maps = raw_open(AT_FDCWD, path, O_RDONLY);
    if (maps < 0) return false;
    char buf[16384];
    size_t held = 0;
    for (;;) {
        const long n = syscall(SYS_read, maps, buf + held, sizeof buf - 1 - held);
        if (n <= 0) break;
        held += static_cast<size_t>(n);
        buf[held] = '\0';
        char *line = buf;
        for (char *nl; (nl = std::strchr(line, '\n')) != nullptr; line = nl + 1) {
            *nl = '\0';
            ProcMapping m{};
            if (parse_mapping(line, &m)) fn(ctx, m);
        }
        // Keeps the unfinished last line for the next read: with 16000 bytes held and the last
        // newline at 15949, 50 bytes move to the front.
        held = static_cast<size_t>(buf + held - line);
        std::memmove(buf, line, held);
        if (held == sizeof buf - 1) held = 0;  // a line longer than the buffer: dropped
    }
    raw_close(maps);
    return true;
}

bool for_each_sandbox_process(ProcFn fn, void *ctx) {
    struct stat own;
    if (syscall(SYS_newfstatat, AT_FDCWD, "/proc/self/ns/user", &own, 0) != 0) return false;
    const int dir = raw_open(AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY);
    if (dir < 0) return false;
    for_each_entry(dir, [&](const char *name) {
        if (!all_digits(name)) return;
        char ns[64];
        std::snprintf(ns, sizeof ns, "%s/ns/user", name);
        struct stat st;
        // Device and inode together identify a namespace; a process that has exited fails the stat
        // and is skipped.
        if (syscall(SYS_newfstatat, dir, ns, &st, 0) != 0 || st.st_dev != own.st_dev || st.st_ino != own.st_ino) return;
        fn(ctx, name);
    });
    raw_close(dir);
    return true;
}

}  // namespace preload
}  // namespace norv_sim
