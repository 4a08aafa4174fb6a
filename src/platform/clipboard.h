#pragma once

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

}  // namespace zuxa::platform
