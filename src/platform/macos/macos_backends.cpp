// The OS-neutral factories of macOS that have no implementation file of their own.
#include "platform/clipboard.h"
#include "platform/powershell_clipboard.h"
#include "platform/selection_reader.h"
#include "platform/window_name_source.h"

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

std::unique_ptr<Clipboard> create_clipboard() {
    return std::make_unique<PowerShellClipboard>();
}

}  // namespace zuxa::platform
