#pragma once

#include <memory>
#include <string>

namespace zuxa::platform {

// Text clipboard. get_text returns "" when it cannot be read; failures to start the helper
// program throw std::runtime_error.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual std::string get_text() = 0;
    virtual void set_text(const std::string& text) = 0;
};

// The clipboard of this system: PowerShell's everywhere so far (on X11 read-aloud reads the
// PRIMARY selection and needs no clipboard).
std::unique_ptr<Clipboard> create_clipboard();

}  // namespace zuxa::platform
