// SPDX-License-Identifier: BSD-2-Clause
// Processes under test: started with the preload and the simulated kernel's
// port id in their environment, stdout and stderr on one pipe that is read
// here, waited for with a time-out.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "norv_sim_platform.h"
#include "norv_sim_emulator.h"
#include "preload_env.h"
#include "unique_fd.h"

using norv::UniqueFd;

namespace {

// Compared as a prefix of the link targets in /proc/<pid>/fd, so whatever follows the last colon
// does not matter.
constexpr char kDmabufLinkPrefix[] = "/memfd:norv-dmabuf:";

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // poll() takes an int and waits without limit on a negative one, so a passed deadline becomes
    // 0 and a distant one INT_MAX. Less than a millisecond left also counts as 0.
    return left < 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
}

std::string env_name(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// Replaces the entry of the same name or appends a new one, so a later call wins over an earlier
// one.
void set_env(std::vector<std::string> &env, const std::string &entry) {
    const std::string name = env_name(entry);
    for (std::string &e : env) {
        if (env_name(e) == name) {
            e = entry;
            return;
        }
    }
    env.push_back(entry);
}

// The child's environment: ours, with the preload, the kernel's port id and
// the caller's entries (which win).
std::vector<std::string> child_env(const char *const *extra, const norv_sim_kernel *k, bool with_preload) {
    std::vector<std::string> env;
    // A program that cannot load the preload must not inherit it from our own environment either.
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (with_preload || env_name(*e) != "LD_PRELOAD") env.emplace_back(*e);
    if (with_preload) set_env(env, "LD_PRELOAD=" + norv_sim::ld_preload_with_preload(std::getenv("LD_PRELOAD")));
    set_env(env, "ASAN_OPTIONS=" + norv_sim::asan_options_for_preload(std::getenv("ASAN_OPTIONS")));
    if (k != nullptr) set_env(env, "NORV_SIM_KERNEL_PORTID=" + std::to_string(norv_sim_kernel_portid(k)));
    // Applied last so that the caller's values replace those set above, LD_PRELOAD included.
    // Entries without '=' are skipped.
    for (const char *const *e = extra; e != nullptr && *e != nullptr; ++e)
        if (std::strchr(*e, '=') != nullptr) set_env(env, *e);
    return env;
}

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

void cloexec_from(int lowest) {
    // The descriptors are marked rather than closed, because the child still needs the status pipe
    // if exec fails. Where the system call is refused, the loop below marks them one at a time;
    // numbers that are not open just make fcntl() fail.
    if (syscall(SYS_close_range, lowest, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    struct rlimit lim;
    rlim_t top = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
    if (top > 65536) top = 65536;
    for (int fd = lowest; fd < static_cast<int>(top); ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The file execvp() would run for `name`.
std::string resolve_in_path(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The test is <= so that an empty last entry is seen: for "/bin:" the second round starts at
    // 5, the string's size, and yields the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

}  // namespace

// A started child and the output collected from it. Text is only ever appended to all; read_line
// moves consumed forward, while norv_sim_process_output() returns the whole text regardless. Once
// reaped is set, status is final and pid must no longer be signalled or waited for, since the
// system may give the number to another process.
struct norv_sim_process {
    pid_t pid = -1;
    UniqueFd out;
    UniqueFd pidfd;
    std::string all;        // everything read so far
    size_t consumed = 0;    // returned by read_line up to here
    std::string snapshot;   // what norv_sim_process_output last returned
    bool eof = false;
    bool reaped = false;
    int status = 0;

    // Reads what the pipe holds now; false at the end.
    bool drain() {
        char buf[4096];
        for (;;) {
            // The read end is non-blocking, so an empty pipe gives -1 and ends the loop with eof
            // still false. On a blocking descriptor this would hang until the child wrote or
            // exited.
            ssize_t n = read(out.get(), buf, sizeof buf);
            if (n > 0) {
                all.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) eof = true;
            return !eof;
        }
    }

    // Waits up to `ms` for output (or the end); false on time-out.
    bool pump(int ms) {
        // Also false once the output has ended, or when a signal interrupts poll(), so callers
        // check their deadline themselves.
        if (eof) return false;
        struct pollfd p = {out.get(), POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r <= 0) return false;
        drain();
        return true;
    }

    bool try_reap() {
        if (reaped) return true;
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            reaped = true;
            status = st;
        }
        return reaped;
    }
};

extern "C" norv_sim_process *norv_sim_process_start(const char *const *argv, const char *const *env,
                                                    const norv_sim_kernel *k) {
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls are made.
    std::vector<std::string> words;
    for (const char *const *a = argv; *a != nullptr; ++a) words.emplace_back(*a);
    // Cross-built tests: a target program runs behind the emulator, and a
    // program of the build machine (a shell, say) cannot load the preload.
    const std::string program = resolve_in_path(words[0]);
    std::vector<std::string> envs = child_env(env, k, !norv_sim::is_build_machine_program(program));
    std::vector<char *> envp;
    for (std::string &e : envs) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    words = norv_sim::command_for(program, words);
    std::vector<char *> args;
    for (std::string &w : words) args.push_back(&w[0]);
    args.push_back(nullptr);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    UniqueFd out_read(ends[0]), out_write(ends[1]);
    if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    // Reports whether exec worked. A successful exec closes the write end through O_CLOEXEC and
    // the parent reads 0 bytes; a failure sends errno through it first.
    UniqueFd status_read(ends[0]), status_write(ends[1]);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // A process under test never outlives the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, no death signal would come. The changed
        // parent pid reveals that case.
        if (getppid() != parent) _exit(127);
        // A blocked signal mask and an ignored SIGPIPE both survive exec, so the test's own
        // settings would otherwise change how the program behaves.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out_write.get(), 1) < 0 || dup2(out_write.get(), 2) < 0) {
            int err = errno;
            (void)!write(status_write.get(), &err, sizeof err);
            _exit(127);
        }
        // dup2() onto the same number does nothing and leaves close-on-exec set, which would
        // happen if a pipe end already had number 1 or 2.
        for (int fd = 0; fd <= 2; ++fd) fcntl(fd, F_SETFD, 0);
        // Nothing else of the test reaches the child; the status pipe stays
        // open until exec.
        cloexec_from(3);
        execvpe(args[0], args.data(), envp.data());
        int err = errno;
        (void)!write(status_write.get(), &err, sizeof err);
        _exit(127);
    }
    // While the parent kept its own copies of the write ends, neither pipe would ever reach its
    // end, and the read below would block after a successful exec.
    out_write.reset();
    status_write.reset();
    int exec_err = 0;
    ssize_t n;
    do {
        n = read(status_read.get(), &exec_err, sizeof exec_err);
    } while (n < 0 && errno == EINTR);
    // A whole int means that setup or exec failed in the child. It is reaped here, and its errno
    // becomes the caller's.
    if (n == static_cast<ssize_t>(sizeof exec_err)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = exec_err;
        return nullptr;
    }
    norv_sim_process *p = new (std::nothrow) norv_sim_process;
    if (p == nullptr) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        errno = ENOMEM;
        return nullptr;
    }
    p->pid = pid;
    // Affects the read end only; the child's writes to the pipe still block when it is full.
    fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
    p->out = std::move(out_read);
    p->pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    return p;
}

extern "C" pid_t norv_sim_process_pid(const norv_sim_process *p) { return p != nullptr ? p->pid : -1; }

// Returns 1 with a line, 0 on time-out or at the end of output, -1 on bad arguments. The newline
// is not stored. A line too long for buf is cut and its rest dropped: with cap 4, "hello" gives
// "hel" and the next call starts after the newline.
extern "C" int norv_sim_process_read_line(norv_sim_process *p, char *buf, size_t cap, int timeout_ms) {
    if (p == nullptr || buf == nullptr || cap == 0) {
        errno = EINVAL;
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        p->drain();
        size_t nl = p->all.find('\n', p->consumed);
        size_t end = nl;
        // Text without a newline counts as a line only once the output has ended, as more of it
        // could still arrive before that.
        if (nl == std::string::npos && p->eof && p->consumed < p->all.size()) end = p->all.size();  // last line
        if (end != std::string::npos) {
            size_t len = end - p->consumed;
            size_t copy = len < cap - 1 ? len : cap - 1;
            std::memcpy(buf, p->all.data() + p->consumed, copy);
            buf[copy] = '\0';
            p->consumed = nl == std::string::npos ? end : nl + 1;
            return 1;
        }
        if (p->eof) return 0;
        int ms = remaining_ms(deadline);
        // A pump that fails early, say through a signal, goes round again until the deadline has
        // really passed.
        if (ms == 0 || !p->pump(ms)) {
            if (remaining_ms(deadline) == 0) return 0;
        }
    }
}

// Waits for the end of the output, not for the first text, so a child that keeps its output open
// uses up all of wait_ms.
extern "C" const char *norv_sim_process_output(norv_sim_process *p, int wait_ms) {
    if (p == nullptr) return "";
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    p->drain();
    while (!p->eof) {
        int ms = remaining_ms(deadline);
        if (ms == 0) break;
        p->pump(ms);
    }
    // A copy, because later reads append to all and may move its storage. The returned pointer
    // holds until the next call of this function or the destroy.
    p->snapshot = p->all;
    return p->snapshot.c_str();
}

extern "C" int norv_sim_process_signal(norv_sim_process *p, int sig) {
    if (p == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Until it is reaped, an exited child keeps its pid, so the kill() below cannot hit an
    // unrelated process.
    if (p->try_reap()) {
        errno = ESRCH;
        return -1;
    }
    return kill(p->pid, sig);
}

// Returns the raw waitpid() status, not the exit code: exit(3) gives 768 on Linux, to be decoded
// with WIFEXITED and WEXITSTATUS. Once the child is reaped, further calls return the same status.
extern "C" int norv_sim_process_wait(norv_sim_process *p, int timeout_ms) {
    if (p == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    // Output keeps being read while waiting, so a chatty child never blocks
    // on a full pipe.
    while (!p->try_reap()) {
        int ms = remaining_ms(deadline);
        if (ms == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // poll() ignores a negative descriptor. A pipe at its end would be reported ready each
        // time and turn the wait into a busy loop.
        struct pollfd fds[2] = {{p->eof ? -1 : p->out.get(), POLLIN, 0}, {p->pidfd.get(), POLLIN, 0}};
        // Without a pidfd (old kernels, emulators) look again every few ms.
        int slice = p->pidfd.valid() ? ms : (ms < 5 ? ms : 5);
        if (poll(fds, 2, slice) > 0 && fds[0].revents != 0) p->drain();
    }
    // Picks up what the child wrote between the last read and its exit.
    p->drain();
    return p->status;
}

extern "C" int norv_sim_process_count_fds(const norv_sim_process *p, int *dmabufs) {
    if (p == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string dir = "/proc/" + std::to_string(p->pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int total = 0, bufs = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ++total;
        char link[PATH_MAX];
        // readlink() adds no terminator, so one byte is kept free for it. A descriptor whose link
        // cannot be read still counts in the total.
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (std::strncmp(link, kDmabufLinkPrefix, sizeof kDmabufLinkPrefix - 1) == 0) ++bufs;
    }
    closedir(d);
    if (dmabufs != nullptr) *dmabufs = bufs;
    return total;
}

extern "C" void norv_sim_process_destroy(norv_sim_process *p) {
    if (p == nullptr) return;
    // A child still running is killed and then waited for, so no zombie is left. Deleting p also
    // invalidates the text returned by norv_sim_process_output().
    if (!p->try_reap()) {
        kill(p->pid, SIGKILL);
        int st;
        while (waitpid(p->pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    delete p;
}
