// SPDX-License-Identifier: BSD-2-Clause
// norv_sim_board [--daemon PATH] [--devpath DEVPATH] PROGRAM [ARG...]: runs a
// program on the whole simulated board, as norv_secvid_tool check expects a
// board to be: inside the sandbox (heaps, TEE devices and their sysfs
// description), with the supplicant's stand-in (norv_sim_tee_supplicant,
// next to this program) running under the name tee-supplicant, a VPU device
// of the simulated driver (default /devices/platform/soc/38300000.vpu) and,
// with --daemon, the daemon listening to the simulated kernel's uevents.
// PROGRAM runs with the preload once all of that is up; the board is taken
// down when it ends, and its exit status is this program's. The daemon's
// output goes to standard error, each line marked.
// Exit status 2 when the board cannot be set up.
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "norv_sim_emulator.h"
#include "norv_sim_platform.h"

namespace {

constexpr char kDefaultDevpath[] = "/devices/platform/soc/38300000.vpu";
constexpr int kStartMs = 10000;
constexpr char kDaemonLabel[] = "norv_secvid_daemon";

int usage(const char *self) {
    std::fprintf(stderr, "usage: %s [--daemon PATH] [--devpath DEVPATH] PROGRAM [ARG...] | --version\n", self);
    return 2;
}

int setup_failed(const std::string &what) {
    std::fprintf(stderr, "norv_sim_board: %s\n", what.c_str());
    return 2;
}

std::string own_dir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? "." : std::string(path, static_cast<size_t>(slash - path));
}

std::string comm_of(pid_t pid) {
    std::string name;
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
    if (f == nullptr) return name;
    char text[32] = {};
    if (std::fgets(text, sizeof text, f) != nullptr) name = text;
    std::fclose(f);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Polls `ready` every 5 ms until it holds, the process has exited, or the start time is over.
template <typename Ready>
bool wait_until(norv_sim_process *p, Ready ready) {
    for (int waited = 0; waited < kStartMs; waited += 5) {
        if (ready()) return true;
        if (norv_sim_process_wait(p, 0) != -1) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ready();
}

// Lines of a process, passed on to standard error until stopped.
class OutputRelay {
public:
    OutputRelay(norv_sim_process *p, const char *label)
        : thread_([this, p, label] {
              while (p != nullptr && !stop_)
                  if (!relay_line(p, label, 100)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }) {}
    // One line of `p` to standard error; false when none came within `timeout_ms` (or the output ended).
    static bool relay_line(norv_sim_process *p, const char *label, int timeout_ms) {
        char line[4096];
        if (norv_sim_process_read_line(p, line, sizeof line, timeout_ms) != 1) return false;
        std::fprintf(stderr, "%s| %s\n", label, line);
        return true;
    }
    OutputRelay(const OutputRelay &) = delete;
    OutputRelay &operator=(const OutputRelay &) = delete;
    ~OutputRelay() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs argv (behind the emulator in a cross build, norv_sim_emulator.h) and waits for it.
int run_program(char **argv) {
    std::vector<std::string> words;
    for (char **word = argv; *word != nullptr; ++word) words.emplace_back(*word);
    std::vector<std::string> command = norv_sim::command_for(words[0], words);
    std::vector<char *> command_argv;
    for (std::string &word : command) command_argv.push_back(&word[0]);
    command_argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return setup_failed(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        execvp(command_argv[0], command_argv.data());
        std::fprintf(stderr, "norv_sim_board: %s: %s\n", command_argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("norv_sim_board (norv_secvid) %s\n", NORV_SIM_VERSION);
        return 0;
    }
    const char *daemon_path = nullptr;
    const char *devpath = kDefaultDevpath;
    int first = 1;
    while (first < argc && argv[first][0] == '-') {
        const std::string option = argv[first];
        if (option == "--") {
            ++first;
            break;
        }
        if ((option != "--daemon" && option != "--devpath") || first + 1 >= argc) return usage(argv[0]);
        (option == "--daemon" ? daemon_path : devpath) = argv[first + 1];
        first += 2;
    }
    if (first >= argc) return usage(argv[0]);
    // A daemon path relative to where this was started, before anything changes it.
    std::string daemon;
    if (daemon_path != nullptr) {
        char resolved[PATH_MAX];
        if (realpath(daemon_path, resolved) == nullptr)
            return setup_failed(std::string(daemon_path) + ": " + std::strerror(errno));
        daemon = resolved;
    }
    if (norv_sim_platform_enter(argc, argv) != 0) return 2;

    const std::string supplicant_path = own_dir() + "/norv_sim_tee_supplicant";
    const char *supplicant_argv[] = {supplicant_path.c_str(), nullptr};
    norv_sim_process *supplicant = norv_sim_process_start(supplicant_argv, nullptr, nullptr);
    if (supplicant == nullptr) return setup_failed(supplicant_path + ": " + std::strerror(errno));
    const pid_t supplicant_pid = norv_sim_process_pid(supplicant);
    if (!wait_until(supplicant, [&] { return comm_of(supplicant_pid) == "tee-supplicant"; }))
        return setup_failed("the supplicant's stand-in did not start: " +
                            std::string(norv_sim_process_output(supplicant, 100)));

    norv_sim_vpu *vpu = norv_sim_vpu_create(devpath);
    if (vpu == nullptr) return setup_failed(std::string("cannot create the VPU device ") + devpath);

    norv_sim_kernel *kernel = nullptr;
    norv_sim_process *daemon_process = nullptr;
    if (!daemon.empty()) {
        kernel = norv_sim_kernel_open();
        if (kernel == nullptr) return setup_failed("cannot open the simulated kernel's uevent socket");
        const char *daemon_argv[] = {daemon.c_str(), nullptr};
        const char *env[] = {"NORV_SIM_STDOUT_LINEBUF=1", nullptr};
        daemon_process = norv_sim_process_start(daemon_argv, env, kernel);
        if (daemon_process == nullptr) return setup_failed(daemon + ": " + std::strerror(errno));
        const pid_t pid = norv_sim_process_pid(daemon_process);
        // Listening means bound and joined to the kernel's group.
        if (!wait_until(daemon_process, [&] {
                const uint32_t portid = norv_sim_uevent_portid_of(pid);
                return portid != 0 && norv_sim_uevent_listening(portid, nullptr) == 1;
            }))
            return setup_failed("the daemon did not start listening:\n" +
                                std::string(norv_sim_process_output(daemon_process, 100)));
    }

    int status = 0;
    {
        OutputRelay relay(daemon_process, kDaemonLabel);
        status = run_program(argv + first);
    }
    if (daemon_process != nullptr) {
        norv_sim_process_signal(daemon_process, SIGTERM);
        norv_sim_process_wait(daemon_process, 5000);
        while (OutputRelay::relay_line(daemon_process, kDaemonLabel, 0)) {
        }
        norv_sim_process_destroy(daemon_process);
        norv_sim_kernel_close(kernel);
    }
    norv_sim_vpu_destroy(vpu);
    norv_sim_process_destroy(supplicant);
    return status;
}
