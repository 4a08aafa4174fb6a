#pragma once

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
    virtual ~SelectionReader() = default;
    // The selected text as UTF-8; "" when nothing is selected or the selection is no text.
    // Throws SelectionError.
    virtual std::string read_selection() = 0;
};

// The reader of this system: the PRIMARY selection on X11. Null where the selection can only be
// had by copying it through the clipboard (Windows, macOS).
std::unique_ptr<SelectionReader> create_selection_reader();

}  // namespace zuxa::platform
