#include "platform/linux/xwayland_only_input.h"

namespace zuxa::platform {

XWaylandOnlyInput::XWaylandOnlyInput(std::unique_ptr<InputSynthesizer> xtest,
                                     std::function<bool()> x_window_active)
    : xtest_(std::move(xtest)), x_window_active_(std::move(x_window_active)) {}

void XWaylandOnlyInput::_check_focus() {
    // The X focus alone does not tell: sway leaves it on no window while a native Wayland window
    // has the keyboard, KWin on a placeholder window of its own.
    if (!x_window_active_()) {
        throw InputError(
            "the window with the focus is a native Wayland window, and XTest reaches only "
            "windows on XWayland (this compositor offers no virtual keyboard)");
    }
}

void XWaylandOnlyInput::type_text(const std::string& utf8) {
    _check_focus();
    xtest_->type_text(utf8);
}

void XWaylandOnlyInput::press_key(const std::string& name) {
    _check_focus();
    xtest_->press_key(name);
}

void XWaylandOnlyInput::press_copy() {
    _check_focus();
    xtest_->press_copy();
}

// The wheel goes to the window under the pointer, which may be on XWayland without the focus.
void XWaylandOnlyInput::scroll(int amount) {
    xtest_->scroll(amount);
}

std::optional<std::uint64_t> XWaylandOnlyInput::focused_window() {
    return xtest_->focused_window();
}

}  // namespace zuxa::platform
