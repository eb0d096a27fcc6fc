#include "core/SharedDefinitions.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(Geometry, ProjectionAndQuad) {
    EXPECT_EQ(DefaultWindowTitle, "OCT Image");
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
