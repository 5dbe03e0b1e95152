// SPDX-License-Identifier: BSD-2-Clause
// The firmware-name rules that the library and the tool share.
#include "firmware_name.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(FirmwareName, PathLeavesDirAndImageSize)
{
    const struct {
        std::string name;
        std::string path;
        bool leaves;
    } cases[] = {
        {"vpu_fw.bin", "/lib/firmware/vpu_fw.bin", false},
        {"vpu/vpu_fw.bin.enc", "/lib/firmware/vpu/vpu_fw.bin", false},
        {"fw.enc.enc", "/lib/firmware/fw.enc", false},  // one suffix only
        {".enc", "/lib/firmware/", false},
        {"fw.encx", "/lib/firmware/fw.encx", false},
        {"..", "/lib/firmware/..", true},
        {"a/../../etc/shadow", "/lib/firmware/a/../../etc/shadow", true},
        {"../x.enc", "/lib/firmware/../x", true},
        {"..enc", "/lib/firmware/.", false},  // the suffix goes first: "." stays inside
        {"...", "/lib/firmware/...", false},
        {"a..b/c", "/lib/firmware/a..b/c", false},
        {std::string(200, 'f'), "/lib/firmware/" + std::string(112, 'f'), false},  // cut at 126 characters
        {std::string(109, 'f') + "/..", "/lib/firmware/" + std::string(109, 'f') + "/..", true},
        {std::string(110, 'f') + "/..", "/lib/firmware/" + std::string(110, 'f') + "/.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char path[norv::kFirmwarePathSize];
        norv::firmwarePath(c.name.c_str(), c.name.size(), path);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(norv::firmwarePathLeavesDir(path), c.leaves);
    }
    // A name that fills its field without a NUL is read no further than the field.
    const char field[4] = {'a', 'b', 'c', 'd'};
    char path[norv::kFirmwarePathSize];
    norv::firmwarePath(field, sizeof field, path);
    EXPECT_STREQ(path, "/lib/firmware/abcd");

    EXPECT_FALSE(norv::firmwareImageSizeFits(0));
    EXPECT_TRUE(norv::firmwareImageSizeFits(1));
    EXPECT_TRUE(norv::firmwareImageSizeFits(1u << 20));
    EXPECT_FALSE(norv::firmwareImageSizeFits((1u << 20) + 1));
}

}  // namespace
