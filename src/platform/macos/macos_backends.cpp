// The OS-neutral factories of macOS that have no implementation file of their own.
#include "platform/clipboard.h"
#include "platform/powershell_clipboard.h"
#include "platform/selection_reader.h"
#include "platform/unwatched_user_input.h"
#include "platform/window_name_source.h"
#include "platform/window_system.h"

namespace zuxa::platform {

namespace {

// The snapshot asks System Events through osascript instead.
class NoWindowNames : public WindowNameSource {
  public:
    std::optional<WindowNames> window_names() override { return std::nullopt; }
};

}  // namespace

// None: read-aloud copies the selection through the clipboard.
std::unique_ptr<SelectionReader> create_selection_reader() {
    return nullptr;
}

WindowNameSource& window_name_source() {
    static NoWindowNames none;
    return none;
}

// Not watched yet: scratch relies on the focus check alone here.
std::unique_ptr<UserInputWatcher> create_user_input_watcher(UserInputWatcher::Callback) {
    return std::make_unique<UnwatchedUserInput>();
}

std::unique_ptr<Clipboard> create_clipboard() {
    return std::make_unique<PowerShellClipboard>();
}

// One window system only.
std::string choose_window_system() {
    return {};
}

}  // namespace zuxa::platform
