// The settings file as Windows users write it, read by the Windows build.
#include "shell/settings.h"
#include "shell/settings_file_edit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "win32_test_support.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;

Settings::EnvLookup lookup(std::map<std::string, std::string> env) {
    return [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// APPDATA is used as it is; with only USERPROFILE set, the usual AppData\Roaming below it is
// filled in.
TEST(Win32SettingsTest, TheFileLivesInAppData) {
    EXPECT_EQ(Settings::default_file(lookup({{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}})),
              fs::path("C:\\Users\\u\\AppData\\Roaming") / "Zuxa" / "zuxa.conf");
    EXPECT_EQ(Settings::default_file(lookup({{"USERPROFILE", "C:\\Users\\u"}})),
              fs::path("C:\\Users\\u") / "AppData" / "Roaming" / "Zuxa" / "zuxa.conf");
}

TEST(Win32SettingsTest, TheEnvironmentIsReadInUtf8EvenOutsideTheCodePage) {
    const std::wstring value = test::widen("C:\\users\\Zoë 日本\\AppData\\Roaming");
    // Set through the wide call, so that no code page conversion touches the value before
    // process_env reads it.
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", value.c_str()));
    EXPECT_EQ(Settings::process_env("APPDATA"), test::narrow(value));
    EXPECT_EQ(Settings::default_file(Settings::process_env),
              fs::path(value) / "Zuxa" / "zuxa.conf");
    // Set but empty must stay distinct from not set, although GetEnvironmentVariableW returns 0
    // for both.
    ASSERT_TRUE(SetEnvironmentVariableW(L"ZUXA_EMPTY_VARIABLE", L""));
    EXPECT_EQ(Settings::process_env("ZUXA_EMPTY_VARIABLE"), "");
    EXPECT_EQ(Settings::process_env("ZUXA_NO_SUCH_VARIABLE"), std::nullopt);
}

TEST(Win32SettingsTest, ANotepadFileWithAByteOrderMarkAndCrlfIsRead) {
    test::TempDir dir;
    // A user folder with a name outside the code page.
    const fs::path folder = dir.path() / fs::path(test::widen("Zoë 日本"));
    fs::create_directories(folder);
    const fs::path file = folder / "zuxa.conf";
    // Binary mode, or each \r\n would be written as \r\r\n. The unnamed stream closes at the end
    // of the statement, so the file is complete before it is loaded.
    std::ofstream(file, std::ios::binary)
        << "\xEF\xBB\xBF[speech]\r\nkey = bom-key\r\nstt_host=ws://127.0.0.1:9001\r\n\r\n"
           "[ai]\r\nkey=\"ai-key\"\r\n[links]\r\nmaker=https://example.org/\xC3\xA9\r\n";
    // The empty lookup leaves the file as the source of the values below. "key" occurs under
    // [speech] and [ai], so the section must decide where it goes, and no \r may cling to a value.
    const Settings s = Settings::load(lookup({}), file);
    EXPECT_EQ(s.speech_key, "bom-key");
    EXPECT_EQ(s.stt_host, "ws://127.0.0.1:9001");
    EXPECT_EQ(s.ai_key, "ai-key");
    EXPECT_EQ(s.link_maker, "https://example.org/\xC3\xA9");

    // The environment still comes first.
    EXPECT_EQ(Settings::load(lookup({{"SPEECH_KEY", "env-key"}}), file).speech_key, "env-key");
}

// `zuxa set-key --from-file` on Windows: the file is replaced over itself (a rename onto an
// existing file) and keeps its mark and line ends.
TEST(Win32SettingsTest, MovingAKeyOutOfANotepadFileLeavesTheRestAsItWas) {
    test::TempDir dir;
    const fs::path folder = dir.path() / fs::path(test::widen("Zoë 日本"));
    fs::create_directories(folder);
    const fs::path file = folder / "zuxa.conf";
    std::ofstream(file, std::ios::binary)
        << "\xEF\xBB\xBF[speech]\r\nkey = "
           "bom-key\r\nstt_host=ws://127.0.0.1:9001\r\n[ai]\r\nkey=x\r\n";
    std::string error;
    // Names the section as well, since [ai] has a "key" of its own that must survive.
    ASSERT_TRUE(remove_setting_from_file(file, "speech", "key", error)) << error;
    // Read in binary, as text mode would turn \r\n into \n and hide a changed line end.
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, "\xEF\xBB\xBF[speech]\r\nstt_host=ws://127.0.0.1:9001\r\n[ai]\r\nkey=x\r\n");
    // One entry in the folder: no temporary file stays behind after the replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    const Settings s = Settings::load(lookup({}), file);
    EXPECT_EQ(s.speech_key, "");
    EXPECT_EQ(s.ai_key, "x");
}

}  // namespace
}  // namespace zuxa
