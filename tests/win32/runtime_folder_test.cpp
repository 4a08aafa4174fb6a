// The single-instance folder on Windows under Wine: the account's profile folder, whatever the
// environment of the start says.
#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_home.h"

namespace zuxa::platform {
namespace {

// Sets (or, with nullptr, removes) environment variables and puts them back afterwards.
class ScopedVariables {
  public:
    // Only the pointers in names are kept, so the strings must outlive this object; literals do.
    // Each name should come once: a repeated one would save the value already changed here and put
    // that back last.
    ScopedVariables(const std::vector<const wchar_t*>& names, const wchar_t* value) {
        for (const wchar_t* name : names) {
            wchar_t buffer[32768];
            const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
            // The call returns the length without the terminator, 0 for a missing or empty
            // variable, or the size needed if the buffer is too small. Only 1 to 32767 therefore
            // means that the buffer holds the value.
            saved_.push_back(
                {name, n > 0 && n < 32768 ? std::optional<std::wstring>(buffer) : std::nullopt});
            SetEnvironmentVariableW(name, value);
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_)
            SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }

  private:
    std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

TEST(Win32RuntimeFolderTest, TheProfileFolderWhateverTheEnvironmentSays) {
    std::string problem;
    const auto plain = user_runtime_folder(problem);
    ASSERT_TRUE(plain) << problem;
    EXPECT_EQ(plain, account_home_folder());
    EXPECT_TRUE(std::filesystem::is_directory(*plain)) << plain->string();
    const std::vector<const wchar_t*> names = {
        L"USERPROFILE", L"LOCALAPPDATA", L"APPDATA",  L"TEMP",
        L"TMP",         L"HOMEDRIVE",    L"HOMEPATH", L"XDG_RUNTIME_DIR"};
    // The cast gives both list elements one type, which the loop needs to deduce it.
    for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L"C:\\elsewhere"}) {
        SCOPED_TRACE(value ? "moved" : "unset");
        // Lives for one pass, so the real environment is back before the next value is tried.
        ScopedVariables changed(names, value);
        EXPECT_EQ(user_runtime_folder(problem), plain) << problem;
    }
}

}  // namespace
}  // namespace zuxa::platform
