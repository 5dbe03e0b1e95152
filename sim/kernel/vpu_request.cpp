// SPDX-License-Identifier: BSD-2-Clause
// norv_sim_vpu_request: raises one request of the simulated VPU driver and
// prints what the driver received, for trying the daemon by hand.
//
//   norv_sim_vpu_request [--devpath PATH] [--timeout MS] firmware NAME [NUMCORES]
//   norv_sim_vpu_request [--devpath PATH] [--timeout MS] memory SIZE REGION
//   norv_sim_vpu_request [--devpath PATH] [--timeout MS] hardware
//
// Runs inside the sandbox, next to a daemon that was started with the same
// NORV_SIM_KERNEL_PORTID: this program is the simulated kernel at that port
// id for as long as it runs. It creates the VPU device, waits until a uevent
// listener has joined group 1, raises the uevent (the values go into it as
// given), waits for the store() on the attribute, prints it and removes the
// device again. Exit status 0 when the driver got a reply, 1 when not, 2 on
// a usage or set-up error.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "norv_sim_platform.h"

namespace {

// Control runs straight through main: options and request words are checked first, so a usage
// error leaves nothing behind, and only then are the kernel and the device set up. One deadline,
// taken once the kernel is open, covers both the wait for a listener and the wait for the store.
// From that point each way out closes the kernel, after destroying the device if there is one. The
// helpers turn text into numbers and the stored bytes back into reply fields for printing.
constexpr char kDefaultDevpath[] = "/devices/platform/soc/38300000.vpu";
constexpr int kDefaultTimeoutMs = 10000;

int usage() {
    std::fprintf(stderr,
                 "usage: norv_sim_vpu_request [--devpath PATH] [--timeout MS] firmware NAME [NUMCORES]\n"
                 "       norv_sim_vpu_request [--devpath PATH] [--timeout MS] memory SIZE REGION\n"
                 "       norv_sim_vpu_request [--devpath PATH] [--timeout MS] hardware\n"
                 "       norv_sim_vpu_request --version\n"
                 "Inside the sandbox, with NORV_SIM_KERNEL_PORTID set as for the daemon.\n");
    return 2;
}

// Returns the exit status, as usage() does, so main can report and leave in one statement.
int setup_error(const std::string &what) {
    std::fprintf(stderr, "norv_sim_vpu_request: %s\n", what.c_str());
    return 2;
}

// Accepts 1 to 4294967295 in decimal. The first character must be a digit because strtoull would
// skip blanks and take a sign, turning "-1" into a huge value. "12x" fails on the character left
// over, and a failure leaves *out as it was.
bool parse_u32(const char *text, uint32_t *out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0 || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}


// Picks the largest unit that divides the size exactly, so nothing is rounded: 2097152 prints as 2
// MiB, 1572864 as 1536 KiB and 1500 as 1500 bytes.
std::string size_text(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Copies the field out because an offset such as 4 need not be aligned for a 64-bit value. A field
// that does not lie wholly within the stored length reads as zero: with 8 bytes stored, the
// uint64_t at offset 4 would need 12.
template <typename T>
T field_at(const norv_sim_reply &r, size_t offset) {
    T v{};
    if (offset + sizeof v <= r.len) std::memcpy(&v, r.bytes + offset, sizeof v);
    return v;
}

void print_reply(const norv_sim_reply &r, const char *attr) {
    if (r.result < 0) {
        std::printf("%s: %zu bytes written, store() failed: %s\n", attr, r.offered, std::strerror(-r.result));
        return;
    }
    std::printf("%s: %zu bytes written, %zu stored\n  bytes:", attr, r.offered, r.len);
    // r.len counts what the store accepted, while r.bytes holds only as much as fits, so the dump
    // stops at the smaller of the two and marks a cut with dots.
    const size_t shown = r.len < sizeof r.bytes ? r.len : sizeof r.bytes;
    for (size_t i = 0; i < shown; ++i) std::printf(" %02x", r.bytes[i]);
    std::printf("%s\n", shown < r.len ? " ..." : "");
    // A hardware reply carries a result and no buffer, so it must return before the descriptor is
    // looked at.
    if (r.attr == NORV_SIM_ATTR_HARDWARE) {
        const int32_t result = field_at<int32_t>(r, 0);
        std::printf("  result %d (%s)\n", result, result == 1 ? "VPU initialised" : "not initialised");
        return;
    }
    // The number is the daemon's own descriptor; the driver took the buffer
    // during the write.
    const int32_t number = field_at<int32_t>(r, 0);
    norv_sim_dmabuf_info info;
    // held_fd is -1 when the driver took no hold, and info is read only after identify has filled
    // it.
    if (r.held_fd >= 0 && norv_sim_dmabuf_identify(r.held_fd, &info) == 0)
        std::printf("  fd %d: %s from %s%s, now held by the driver\n", number, size_text(info.size).c_str(), info.heap,
                    info.is_protected ? " (protected)" : "");
    else
        std::printf("  fd %d: names no DMA-BUF of the writer; the driver holds nothing\n", number);
    // The fields are packed without padding: descriptor at 0, l2pages at 4, major at 12, minor at
    // 16, 20 bytes in all.
    if (r.attr == NORV_SIM_ATTR_FIRMWARE)
        std::printf("  l2pages 0x%" PRIx64 ", major %u, minor %u\n", field_at<uint64_t>(r, 4),
                    field_at<uint32_t>(r, 12), field_at<uint32_t>(r, 16));
}

}  // namespace

int main(int argc, char **argv) {
    const char *devpath = kDefaultDevpath;
    int timeout_ms = kDefaultTimeoutMs;
    int i = 1;
    // Options end at the first word without a leading "--", so they must come before the request
    // type. An option that lacks its value ends in usage().
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("norv_sim_vpu_request (norv_secvid) %s\n", NORV_SIM_VERSION);
            return 0;
        }
        uint32_t n = 0;
        if (std::strcmp(argv[i], "--devpath") == 0 && i + 1 < argc) {
            devpath = argv[++i];
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc && parse_u32(argv[i + 1], &n) &&
                   n <= INT32_MAX) {
            timeout_ms = static_cast<int>(n);
            ++i;
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    const std::string type = argv[i++];
    const int rest = argc - i;
    // TYPE must stay the first key: the code below skips its five characters "TYPE=" to get the
    // attribute name.
    std::vector<std::string> keys = {"TYPE=" + type};
    // Only the number of words is checked here, not their values. A hardware request passes
    // through the whole chain with TYPE as its single key.
    if (type == "firmware" && (rest == 1 || rest == 2)) {
        keys.push_back(std::string("FIRMWARE=") + argv[i]);
        keys.push_back(std::string("NUMCORES=") + (rest == 2 ? argv[i + 1] : "1"));
    } else if (type == "memory" && rest == 2) {
        keys.push_back(std::string("SIZE=") + argv[i]);
        keys.push_back(std::string("REGION=") + argv[i + 1]);
    } else if (type != "hardware" || rest != 0) {
        return usage();
    }

    if (!norv_sim_sandbox_active())
        return setup_error("not inside the sandbox; start a shell with: norv_sim_sandbox_run --preload bash");
    uint32_t portid = 0;
    // An unset variable gives a null pointer, which parse_u32 refuses like any malformed number.
    if (!parse_u32(std::getenv("NORV_SIM_KERNEL_PORTID"), &portid))
        return setup_error(
            "set NORV_SIM_KERNEL_PORTID (a number above 4194304, say 4000000000) for the daemon and this program");
    norv_sim_kernel *kernel = norv_sim_kernel_open_at(portid);
    if (kernel == nullptr)
        return setup_error("cannot be the simulated kernel at port id " + std::to_string(portid) + ": " +
                           std::strerror(errno));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The uevent is a multicast that is not kept for later joiners, so sending it before a
    // listener has joined group 1 would lose it.
    while (norv_sim_uevent_listener(portid) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asks again instead of trusting the clock, so a listener that joined just at the deadline
    // still counts.
    if (norv_sim_uevent_listener(portid) == 0) {
        norv_sim_kernel_close(kernel);
        std::fprintf(stderr, "norv_sim_vpu_request: no uevent listener in this sandbox (start the daemon first)\n");
        return 1;
    }

    // The device must exist before the uevent goes out, since the listener may write to the
    // attribute as soon as it hears of it.
    norv_sim_vpu *vpu = norv_sim_vpu_create(devpath);
    if (vpu == nullptr) {
        // Saved first because closing the kernel may change errno.
        const int err = errno;
        norv_sim_kernel_close(kernel);
        return setup_error(std::string("cannot create the VPU device /sys") + devpath + ": " + std::strerror(err) +
                           (err == EEXIST ? " (another run holds it, or a killed one left it: remove the folder)" : ""));
    }
    // These pointers lead into the strings of keys, which must stay unchanged until the send is
    // done. A null pointer ends the list.
    std::vector<const char *> list;
    std::string shown = std::string("add@") + devpath;
    for (const std::string &k : keys) {
        list.push_back(k.c_str());
        shown += " " + k;
    }
    list.push_back(nullptr);
    int status = 1;
    if (norv_sim_kernel_send(kernel, "add", devpath, "platform", list.data()) != 0) {
        std::fprintf(stderr, "norv_sim_vpu_request: cannot send the uevent: %s\n", std::strerror(errno));
        status = 2;
    } else {
        std::printf("request: %s\n", shown.c_str());
        // Shows the request before the wait even when stdout is a pipe and therefore fully
        // buffered.
        std::fflush(stdout);
        norv_sim_reply reply{};
        // Can be zero or negative when the listener came late; the wait then gets 0 and still
        // returns a reply that is already queued.
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        if (norv_sim_vpu_wait_reply(vpu, left > 0 ? left : 0, &reply) == 1) {
            print_reply(reply, keys[0].c_str() + 5);
            // Taking the reply off the queue passes its descriptor to this program;
            // norv_sim_vpu_destroy closes only those still queued.
            if (reply.held_fd >= 0) close(reply.held_fd);
            status = 0;
        } else {
            std::printf("no reply on /sys%s/%s within %d ms (the daemon's log says why)\n", devpath,
                        keys[0].c_str() + 5, timeout_ms);
        }
    }
    norv_sim_vpu_destroy(vpu);
    norv_sim_kernel_close(kernel);
    return status;
}
