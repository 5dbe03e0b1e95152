// SPDX-License-Identifier: BSD-2-Clause
// Packs a plain file into the simulated TEE's firmware image format.
//   norv_sim_fwpack [--major N] [--minor N] in out
//   norv_sim_fwpack --version
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "norv_sim_tee.h"

namespace {

// Command-line front end to norv_sim_fw_pack: options and the two paths are parsed first, then the
// input is read whole, packed in memory and written out. Wrong usage ends with status 2 before any
// file is opened, other failures with 1.
int usage() {
    std::fprintf(stderr, "usage: norv_sim_fwpack [--major N] [--minor N] in out\n");
    return 2;
}

bool parse_version(const char *text, uint16_t *out) {
    // strtoul sets errno only on failure, so a stale value must be cleared first.
    errno = 0;
    char *end = nullptr;
    // Base 0 accepts prefixes: "0x10" gives 16, but "010" is octal and gives 8.
    const unsigned long v = std::strtoul(text, &end, 0);
    // Refuses empty text, trailing characters and anything beyond 16 bits: 65535 passes, 65536
    // does not.
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFF) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("norv_sim_fwpack (norv_secvid) %s\n", NORV_SIM_VERSION);
        return 0;
    }
    uint16_t major = 1;
    uint16_t minor = 0;
    const char *paths[2] = {nullptr, nullptr};
    int npaths = 0;
    for (int i = 1; i < argc; ++i) {
        const bool is_major = std::strcmp(argv[i], "--major") == 0;
        if (is_major || std::strcmp(argv[i], "--minor") == 0) {
            if (i + 1 >= argc || !parse_version(argv[i + 1], is_major ? &major : &minor)) return usage();
            // Steps over the option's value, which would otherwise be taken as a path.
            ++i;
        } else if (npaths < 2) {
            paths[npaths++] = argv[i];
        } else {
            return usage();
        }
    }
    if (npaths != 2) return usage();

    std::ifstream in(paths[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "norv_sim_fwpack: cannot read %s\n", paths[0]);
        return 1;
    }
    const std::vector<char> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> image(norv_sim_fw_image_size(plain.size()));
    const size_t n = norv_sim_fw_pack(plain.data(), plain.size(), major, minor, image.data(), image.size());
    // A size of 0 means that packing failed; the output file has not been opened yet, so its old
    // content survives.
    if (n == 0) {
        std::fprintf(stderr, "norv_sim_fwpack: cannot pack %s\n", paths[0]);
        return 1;
    }
    std::ofstream out(paths[1], std::ios::binary | std::ios::trunc);
    if (!out.write(image.data(), static_cast<std::streamsize>(n)) || !out.flush()) {
        std::fprintf(stderr, "norv_sim_fwpack: cannot write %s\n", paths[1]);
        return 1;
    }
    return 0;
}
