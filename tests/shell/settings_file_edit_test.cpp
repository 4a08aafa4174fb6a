/*
 * Exercises remove_setting_from_file on real files in a temporary folder: a test writes exact
 * bytes, removes the key named key from one section and compares the raw bytes left. The fixture
 * only names the path, so no file exists until a test writes one. Failure is a false return with a
 * text in the error argument.
 */
#include "shell/settings_file_edit.h"

#include "shell_test_support.h"

namespace zuxa::test {
namespace {

class SettingsFileEditTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path file = dir.path() / "zuxa.conf";
    // The stream is a temporary, so it is flushed and closed when the statement ends, before the
    // function under test opens the file.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(SettingsFileEditTest, RemovesOnlyThatKeyOfThatSectionAndKeepsEveryOtherByte) {
    struct Case {
        std::string before, section, after;
    };
    // In the second case both key lines of [ai] go, while the last line stays without a line end.
    const std::vector<Case> cases = {
        // Notepad's byte-order mark and CRLF, comments, the other section's key.
        {"\xEF\xBB\xBF; mine\r\n[speech]\r\nkey = abc\r\nstt_host=ws://x\r\n[ai]\r\nkey=def\r\n",
         "speech", "\xEF\xBB\xBF; mine\r\n[speech]\r\nstt_host=ws://x\r\n[ai]\r\nkey=def\r\n"},
        {"[ai]\nkey=\"quoted\"\n# key=comment\nkey=again\nkeys=other\n[speech]\nkey=s", "ai",
         "[ai]\n# key=comment\nkeys=other\n[speech]\nkey=s"},
        // A key on the file's first line, after the mark, in the unnamed section.
        {"\xEF\xBB\xBFkey=top\n[speech]\nkey=s\n", "", "\xEF\xBB\xBF[speech]\nkey=s\n"},
        // Nothing to remove: unchanged.
        {"[links]\nmaker=https://x\n", "speech", "[links]\nmaker=https://x\n"},
    };
    for (const Case& c : cases) {
        write(c.before);
        std::string error;
        ASSERT_TRUE(remove_setting_from_file(file, c.section, "key", error)) << error;
        EXPECT_EQ(read_file(file), c.after);
    }
    // Only the file itself remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileEditTest, KeepsThePermissionsAndALinkStaysALink) {
    const fs::path real = dir.path() / "real.conf";
    std::ofstream(real, std::ios::binary) << "[speech]\nkey=abc\n[ai]\nkey=def\n";
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // The call gets the link while the data is in its target, so writing a new file over the
    // link's name would fail both checks below.
    fs::create_symlink(real, file);
    std::string error;
    ASSERT_TRUE(remove_setting_from_file(file, "ai", "key", error)) << error;
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_file(real), "[speech]\nkey=abc\n[ai]\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFileEditTest, AMissingFileIsAnErrorAndNothingIsCreated) {
    std::string error;
    EXPECT_FALSE(remove_setting_from_file(file, "speech", "key", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace zuxa::test
