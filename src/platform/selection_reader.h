#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace zuxa::platform {

// The selection cannot be had: no display, or its owner did not answer in time.
class SelectionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text the user has selected in whatever application, read without copying it anywhere:
// the clipboard is neither read nor written.
class SelectionReader {
  public:
    // Nothing reads more than a few thousand characters aloud, and an owner may send without
    // end: a longer selection is cut after this many bytes (whole characters only).
    static constexpr std::size_t MAX_SELECTION_BYTES = 64 * 1024;

    virtual ~SelectionReader() = default;
    // The selected text as UTF-8, at most MAX_SELECTION_BYTES of it; "" when nothing is
    // selected or the selection is no text. Throws SelectionError.
    virtual std::string read_selection() = 0;
};

// The reader of this system: the PRIMARY selection on X11; on Wayland the compositor's primary
// selection (data-control), else XWayland's, else a reader that says why it cannot. Null where
// the selection can only be had by copying it through the clipboard (Windows, macOS).
std::unique_ptr<SelectionReader> create_selection_reader();

}  // namespace zuxa::platform
