#pragma once

#include <chrono>
#include <string>

#include "platform/selection_reader.h"

namespace zuxa::platform {

// The PRIMARY selection (what is highlighted in any X11 application), asked of its owner over a
// connection of its own: as UTF8_STRING, else as Latin-1 STRING, large texts in increments.
// An owner that leaves a step unanswered for `timeout` makes the read fail.
class X11PrimarySelection : public SelectionReader {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{2000};

    // `display` empty: the one in DISPLAY.
    explicit X11PrimarySelection(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                                 std::string display = {});

    std::string read_selection() override;

  private:
    std::chrono::milliseconds timeout_;
    std::string display_;
};

}  // namespace zuxa::platform
