// SPDX-License-Identifier: BSD-2-Clause
// The shared object exports exactly the library's thirteen plain names and
// carries the major version in its SONAME.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

// What a sanitizer build adds to the table on its own: clang's
// -fsanitize=function emits typeinfo of the function types it checks
// (_ZTIF...E, _ZTSF...E) as weak exports, and the runtimes' hooks carry their
// own prefixes. None of it is the library's interface.
bool added_by_sanitizer(const std::string &name) {
    if (!NORV_SANITIZED) return false;
    for (const char *prefix : {"_ZTIF", "_ZTSF", "__asan", "__ubsan", "__sanitizer", "__odr_asan"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(Exports, ExactlyTheThirteenFunctions) {
    const std::string table = run(std::string("'") + NORV_NM + "' -D --defined-only '" + NORV_SECVID_CA_SO + "'");
    std::set<std::string> exported;
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string value, type, name;
        if (words >> value >> type >> name && !added_by_sanitizer(name)) exported.insert(name);
    }
    const std::set<std::string> expected = {
        "norv_secvid_open_session",   "norv_secvid_send_command",    "norv_secvid_close_session",
        "norv_secvid_last_result",
        "norv_secvid_ca_initialize",  "norv_secvid_ca_open_session", "norv_secvid_ca_sendcommand",
        "norv_secvid_ca_finalize",    "norv_secvid_ca_close_session", "norv_secvid_ca_register_fd",
        "norv_dma_malloc_buffer",     "norv_dma_free_buffer",        "norv_dma_get_buffer_id",
    };
    EXPECT_EQ(exported, expected) << table;
}

TEST(Exports, SonameCarriesTheMajorVersion) {
    const std::string dynamic = run(std::string("'") + NORV_READELF + "' -d '" + NORV_SECVID_CA_SO + "'");
    EXPECT_NE(dynamic.find("Library soname: [libnorv_secvid_ca.so.1]"), std::string::npos) << dynamic;
}

}  // namespace
