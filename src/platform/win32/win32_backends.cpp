// The OS-neutral factories of Windows: one implementation of each, nothing to choose.
#include <windows.h>

#include <string>

#include "platform/autostart.h"
#include "platform/backend_log.h"
#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/global_hotkeys.h"
#include "platform/input_synthesizer.h"
#include "platform/powershell_clipboard.h"
#include "platform/selection_reader.h"
#include "platform/unwatched_user_input.h"
#include "platform/win32/credential_manager_store.h"
#include "platform/win32/run_key_autostart.h"
#include "platform/win32/send_input_synthesizer.h"
#include "platform/win32/win32_global_hotkeys.h"
#include "platform/win32/win32_user_input_watcher.h"
#include "platform/window_name_source.h"
#include "platform/window_system.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

// Windows' own PowerShell by its full path: looked up by name, a powershell.exe in the folder
// Zuxa was started in would run first (CreateProcess searches it before System32).
std::string system_powershell() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // Never the bare name, which the start folder would answer first.
    if (length == 0 || length >= MAX_PATH)
        return "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    return text::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(folder), length)) +
           "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// The snapshot asks the window functions (visible_window_process_names) instead.
class NoWindowNames : public WindowNameSource {
  public:
    std::optional<WindowNames> window_names() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<InputSynthesizer> create_input_synthesizer() {
    return std::make_unique<SendInputSynthesizer>();
}

std::unique_ptr<GlobalHotkeys> create_global_hotkeys() {
    return std::make_unique<Win32GlobalHotkeys>();
}

// None: read-aloud copies the selection through the clipboard.
std::unique_ptr<SelectionReader> create_selection_reader() {
    return nullptr;
}

WindowNameSource& window_name_source() {
    static NoWindowNames none;
    return none;
}

std::unique_ptr<UserInputWatcher> create_user_input_watcher(UserInputWatcher::Callback on_input) {
    try {
        return std::make_unique<Win32UserInputWatcher>(std::move(on_input));
    } catch (const std::exception& error) {
        log_backend(std::string("The user's own input cannot be watched: ") + error.what());
        return std::make_unique<UnwatchedUserInput>();
    }
}

std::unique_ptr<Clipboard> create_clipboard() {
    return std::make_unique<PowerShellClipboard>(system_powershell());
}

std::unique_ptr<Autostart> create_autostart() {
    return std::make_unique<RunKeyAutostart>();
}

std::unique_ptr<CredentialStore> create_credential_store() {
    return std::make_unique<CredentialManagerStore>();
}

// One window system only.
std::string choose_window_system() {
    return {};
}

}  // namespace zuxa::platform
