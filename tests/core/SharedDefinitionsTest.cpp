/*
 * Pins down where the program's data files live and the constants that place its picture on
 * screen. The folder is first derived from two values passed as plain arguments, so the fallbacks
 * can be tried without changing the process environment; the functions that read the real
 * environment are then compared with it. File names are joined to that folder, and an empty or
 * relative folder gives an error instead of a path.
 */
#include "core/SharedDefinitions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

TEST(DataFolder, DerivedFromTheUsersDataFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/home/u/.data", "/home/u", "/home/u/.data/Zolvo"},
        {nullptr, "/home/u", "/home/u/.local/share/Zolvo"},
        {"", "/home/u", "/home/u/.local/share/Zolvo"},
        {"relative/dir", "/home/u", "/home/u/.local/share/Zolvo"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeriveDataFolder(c.xdg, c.home).string(), c.folder)
            << (c.xdg ? c.xdg : "null") << " " << (c.home ? c.home : "null");
    }
}

TEST(DataFolder, FollowsTheEnvironmentOfTheProcess) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(xdg, nullptr) << "tests run with XDG_DATA_HOME set to a sandbox";
    EXPECT_EQ(DataFolder(), std::filesystem::path(xdg) / "Zolvo");
}

// Without a data folder a fixed-name file has no path: the code of a missing folder, never
// a name the working directory would resolve.
TEST(DataFolder, DataFilesLieInItOrNowhere) {
    struct Case {
        const char* folder;
        ZoErr code;
        const char* path;
    } cases[] = {
        {"/home/u/.local/share/Zolvo", FILE_OPEN_FAILED, "/home/u/.local/share/Zolvo/PrimTrig.bin"},
        {"", FILE_OPEN_FAILED, nullptr},
        {"", FILE_CREATE_FAILED, nullptr},
        {"Zolvo", FILE_CREATE_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.code));
        try {
            const std::filesystem::path path = DataFilePathIn(c.folder, "PrimTrig.bin", c.code);
            // Getting here means nothing was thrown, so a case that expects an error fails at this
            // check; the catch block holds the mirror check for a case that expected a path.
            ASSERT_NE(c.path, nullptr) << path;
            EXPECT_EQ(path.string(), c.path);
        } catch (const ZoErrorMessage& m) {
            ASSERT_EQ(c.path, nullptr);
            EXPECT_EQ(m.code, c.code);
            EXPECT_EQ(m.detail, "no data folder for \"PrimTrig.bin\": neither XDG_DATA_HOME nor HOME names one");
        }
    }
    EXPECT_EQ(DataFilePath("SecoTrig.bin", FILE_CREATE_FAILED), DataFolder() / "SecoTrig.bin");
}

TEST(Geometry, ProjectionAndQuad) {
    EXPECT_EQ(DefaultWindowTitle, "OCT Image");
    // Read column by column, as OpenGL does, entries 10 and 14 give z' = -2z - 1: z = 0 maps to -1
    // and z = -1 maps to 1.
    EXPECT_EQ(OrthoMatrix[10], -2.0f);
    EXPECT_EQ(OrthoMatrix[14], -1.0f);
    EXPECT_EQ(OrthoMatrix[15], 1.0f);
    // The texture is drawn transposed: the first vertex (-1,-1) takes texel (1,0).
    EXPECT_EQ(QuadVertices[0], -1.0f);
    EXPECT_EQ(QuadTexCoords[0], 1.0f);
    EXPECT_EQ(QuadTexCoords[1], 0.0f);
}

}  // namespace
}  // namespace zolvo
