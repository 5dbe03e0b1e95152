// SPDX-License-Identifier: BSD-2-Clause
// File-system helpers of the platform library (see fs_util.h).
#include "fs_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unique_fd.h"

namespace norv_sim {
using norv::UniqueFd;
namespace {

// Creates directory chains, writes whole files and deletes trees, reporting failure as a false
// result. Deletion goes from remove_tree through remove_contents to this recursive helper, which
// names entries relative to an open directory descriptor instead of by path. An entry that cannot
// be removed turns the result false, but the remaining entries are still tried. write_file does
// not create folders, so a caller passes parent_of's result to make_dirs first.
bool remove_contents_at(int dirfd) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // handed over and `dirfd` stays the caller's.
    int dupfd = dup(dirfd);
    if (dupfd < 0) return false;
    DIR *d = fdopendir(dupfd);
    if (d == nullptr) {
        close(dupfd);
        return false;
    }
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (unlinkat(dirfd, e->d_name, 0) == 0) continue;
        // These two errors are how unlinkat reports a directory; only then is it worth descending.
        if (errno != EISDIR && errno != EPERM) {
            ok = false;
            continue;
        }
        UniqueFd sub(openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid() || !remove_contents_at(sub.get()) || unlinkat(dirfd, e->d_name, AT_REMOVEDIR) != 0) ok = false;
    }
    closedir(d);
    return ok;
}

}  // namespace

bool make_dirs(const std::string &path, mode_t mode) {
    if (path.empty()) return false;
    // Starting at 1 skips a leading slash: "/a/b" makes "/a" at position 2, then the full path at
    // 4.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST is also what mkdir gives for a regular file of that name, so the final path is
    // checked to be a directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_contents(const std::string &dir) {
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && remove_contents_at(fd.get());
}

bool remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    return remove_contents(path) && rmdir(path.c_str()) == 0;
}

bool write_file(const std::string &path, const void *data, size_t len, mode_t mode) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.valid()) return false;
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd.get(), p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::string parent_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Without this case "/a" would give an empty string, which make_dirs refuses.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace norv_sim
