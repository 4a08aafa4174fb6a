#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/selection_reader.h"

namespace zuxa::platform {

// The PRIMARY selection (what is highlighted in any X11 application), asked of its owner over a
// connection of its own: as UTF8_STRING, else as Latin-1 STRING, large texts in increments.
// An owner that leaves a step unanswered for `timeout`, or has not sent the whole text within
// `total_timeout`, makes the read fail. Past `max_bytes` the rest is not asked for.
class X11PrimarySelection : public SelectionReader {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{2000};
    static constexpr std::chrono::milliseconds DEFAULT_TOTAL_TIMEOUT{5000};

    // `display` empty: the one in DISPLAY.
    explicit X11PrimarySelection(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                                 std::string display = {},
                                 std::chrono::milliseconds total_timeout = DEFAULT_TOTAL_TIMEOUT,
                                 std::size_t max_bytes = MAX_SELECTION_BYTES);

    std::string read_selection() override;

  private:
    std::chrono::milliseconds timeout_;
    std::string display_;
    std::chrono::milliseconds total_timeout_;
    std::size_t max_bytes_;
};

}  // namespace zuxa::platform
