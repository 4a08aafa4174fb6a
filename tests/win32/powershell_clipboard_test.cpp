// The PowerShell clipboard on the real Win32 clipboard, through the stand-in powershell.exe that
// sits beside this program (found as "powershell" the way the real one is).
#include "platform/powershell_clipboard.h"

#include <gtest/gtest.h>

#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

// OpenClipboard fails while another program holds the clipboard, so it is retried for up to five
// seconds with messages pumped in between. After true the caller must call CloseClipboard, or
// others stay locked out.
bool open_clipboard() {
    return test::pump_until([] { return OpenClipboard(nullptr) != 0; }, std::chrono::seconds(5));
}

// nullopt: no text on the clipboard.
std::optional<std::string> clipboard_text() {
    if (!open_clipboard()) throw std::runtime_error("the clipboard cannot be opened");
    std::optional<std::string> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Copied while the memory is locked and the clipboard still open: the handle belongs
            // to the clipboard, not to this function.
            text = test::narrow(chars);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Replaces whatever the clipboard held. With nullopt it stops after the emptying, which is how the
// tests get a clipboard without text.
void put_on_clipboard(const std::optional<std::string>& text) {
    if (!open_clipboard()) throw std::runtime_error("the clipboard cannot be opened");
    EmptyClipboard();
    if (text) {
        const std::wstring wide = test::widen(*text);
        // Counted in bytes with room for the terminator, which marks the end of CF_UNICODETEXT:
        // "plain" needs (5 + 1) * 2 = 12.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
        auto* chars = static_cast<wchar_t*>(GlobalLock(memory));
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, chars);
        GlobalUnlock(memory);
        SetClipboardData(CF_UNICODETEXT, memory);
    }
    CloseClipboard();
}

// Each text breaks a different shortcut: characters outside the code page, line ends that a
// console adds or trims, PowerShell syntax that would run or expand if pasted into a command, and
// outer spaces.
const std::vector<std::string> TEXTS = {
    "plain",
    "Café — “quoted” €5 ß ñ 日本語 😀",
    "ends with a line break\r\n",
    "two\r\n\r\nbreaks\r\n\r\n",
    "it's \"quoted\" $(Remove-Item C:\\) `backtick` $t; Set-Clipboard -Value x",
    " padded ",
};

TEST(Win32PowerShellClipboardTest, ReadsExactlyWhatTheClipboardHolds) {
    PowerShellClipboard clipboard;
    for (const auto& text : TEXTS) {
        put_on_clipboard(text);
        EXPECT_EQ(clipboard.get_text(), text);
    }
    put_on_clipboard(std::nullopt);
    EXPECT_EQ(clipboard.get_text(), "");
}

TEST(Win32PowerShellClipboardTest, WritesExactlyTheText) {
    PowerShellClipboard clipboard;
    for (const auto& text : TEXTS) {
        // A known other text first, so that a set_text that does nothing cannot pass on what the
        // previous round left.
        put_on_clipboard("before");
        clipboard.set_text(text);
        EXPECT_EQ(clipboard_text(), text);
    }
}

TEST(Win32PowerShellClipboardTest, ARoundTripLeavesTheClipboardAsItWas) {
    // What a read-aloud command does: read, borrow, give back.
    PowerShellClipboard clipboard;
    for (const auto& text : TEXTS) {
        put_on_clipboard(text);
        const std::string previous = clipboard.get_text();
        clipboard.set_text("the selection");
        clipboard.set_text(previous);
        EXPECT_EQ(clipboard_text(), text);
    }
}

TEST(Win32PowerShellClipboardTest, AnEmptyClipboardIsGivenBackEmpty) {
    PowerShellClipboard clipboard;
    put_on_clipboard(std::nullopt);
    const std::string previous = clipboard.get_text();
    EXPECT_EQ(previous, "");
    clipboard.set_text("the selection");
    // Asserted, because the restore below proves something only if there is text to remove.
    ASSERT_EQ(clipboard_text(), "the selection");

    // Run directly rather than through set_text, so that the host's exit code can be checked too.
    const ProcessResult restore = clipboard._powershell(PowerShellClipboard::SET_COMMAND, previous);
    EXPECT_EQ(restore.exit_code, 0) << "the host refused to restore an empty clipboard";
    // No text and an empty text both count as empty here.
    EXPECT_EQ(clipboard_text().value_or(""), "");
}

TEST(Win32PowerShellClipboardTest, AFailingHostReadsAsEmpty) {
    PowerShellClipboard clipboard;
    const ProcessResult r = clipboard._powershell("Get-Unknown");
    EXPECT_NE(r.exit_code, 0);
    put_on_clipboard("kept");
    // The helper stands in as the host and ends with 64 on arguments it does not know. As "kept"
    // is on the clipboard, the empty result comes from the failure, not from an empty clipboard.
    EXPECT_EQ(PowerShellClipboard(test::narrow(test::helper_program())).get_text(), "");
}

}  // namespace
}  // namespace zuxa::platform
