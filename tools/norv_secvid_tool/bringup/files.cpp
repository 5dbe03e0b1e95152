// SPDX-License-Identifier: BSD-2-Clause
#include "files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace bringup {

namespace {

std::string describe(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + strerror(errno);
}

}  // namespace

UniqueFd copyToMemoryFile(const std::string &path, uint64_t *length, std::string *error)
{
    UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        *error = describe("cannot open", path);
        return UniqueFd();
    }
    UniqueFd memory(memfd_create("norv_secvid_tool-input", MFD_CLOEXEC));
    if (!memory.valid()) {
        *error = describe("cannot create a memory file for", path);
        return UniqueFd();
    }
    uint64_t total = 0;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = read(in.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = describe("cannot read", path);
            return UniqueFd();
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(memory.get(), chunk + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                *error = describe("cannot copy", path);
                return UniqueFd();
            }
            done += put;
        }
        total += static_cast<uint64_t>(got);
    }
    *length = total;
    return memory;
}

bool writeFile(const std::string &path, const uint8_t *data, size_t length, std::string *error)
{
    UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid()) {
        *error = describe("cannot create", path);
        return false;
    }
    for (size_t done = 0; done < length;) {
        const ssize_t put = write(out.get(), data + done, length - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            *error = describe("cannot write", path);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    // A write error can surface only at close (a full file system over NFS, for instance).
    if (close(out.release()) != 0) {
        *error = describe("cannot write", path);
        return false;
    }
    return true;
}

}  // namespace bringup
