/*
 * Checks which icons folder is chosen among the working directory's, the one beside the program
 * and an installed copy. The presence of logo.png decides, in that order, and choosing must not
 * create a folder.
 */
#include "app/icons_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;

class IconsFolder : public ::testing::Test {
  protected:
    // The folder starts without a logo: being there is not enough to be chosen.
    void SetUp() override { fs::create_directories(root / "beside"); }
    static void put_logo(const fs::path& dir) {
        fs::create_directories(dir);
        std::ofstream(dir / "logo.png") << "png";
    }
    test::TempDir temp_dir;
    // Initialized from temp_dir, so it has to stay declared after it.
    const fs::path root = temp_dir.path();
};

TEST_F(IconsFolder, NoFolderIsMadeInTheWorkingDirectory) {
    put_logo(root / "beside");
    EXPECT_EQ(choose_icons_folder(root / "work" / "icons", root / "beside"), root / "beside");
    EXPECT_FALSE(fs::exists(root / "work"));
    // With no logo anywhere the program's own copy is named, never the working directory's.
    fs::remove_all(root / "beside");
    EXPECT_EQ(choose_icons_folder(root / "icons", root / "beside"), root / "beside");
    // With no logo anywhere, the installed folder is the fallback if one is given, even though it
    // does not exist.
    EXPECT_EQ(choose_icons_folder(root / "icons", root / "beside", root / "share"), root / "share");
    EXPECT_FALSE(fs::exists(root / "icons"));
}

TEST_F(IconsFolder, InstalledCopyServesWhenNeitherNearerOneHasTheLogo) {
    const fs::path executable = root / "usr" / "bin" / "zuxa";
    // Derived from the program's place: usr/bin/zuxa leads to usr/share/zuxa/icons.
    const fs::path installed = installed_icons_folder(executable);
    EXPECT_EQ(installed, root / "usr" / "share" / "zuxa" / "icons");
    // Logos are added from the farthest folder to the nearest, and each new one takes over from
    // the last.
    put_logo(installed);
    EXPECT_EQ(choose_icons_folder(root / "icons", root / "beside", installed), installed);
    put_logo(root / "beside");
    EXPECT_EQ(choose_icons_folder(root / "icons", root / "beside", installed), root / "beside");
    put_logo(root / "icons");
    EXPECT_EQ(choose_icons_folder(root / "icons", root / "beside", installed), root / "icons");
    // An unknown program path gives an empty folder, not a relative one.
    EXPECT_EQ(installed_icons_folder(fs::path()), fs::path());
}

}  // namespace
}  // namespace zuxa
