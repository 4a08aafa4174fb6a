#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/selection_reader.h"

namespace zuxa::platform {

// The primary selection of a Wayland session (what is highlighted in any application, XWayland
// ones included), through the compositor's data-control protocol (zwlr_data_control_manager_v1
// version 2: wlroots, KDE). It needs no focus and no window, and neither reads nor sets the
// clipboard. The owner sends the text through a pipe: as UTF-8 when it offers that, else as
// Latin-1 STRING. An owner that leaves the pipe silent for `timeout`, or has not sent the whole
// text within `total_timeout`, makes the read fail. Past `max_bytes` the rest is not read.
class DataControlSelection : public SelectionReader {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{2000};
    static constexpr std::chrono::milliseconds DEFAULT_TOTAL_TIMEOUT{5000};

    explicit DataControlSelection(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                                  std::chrono::milliseconds total_timeout = DEFAULT_TOTAL_TIMEOUT,
                                  std::size_t max_bytes = MAX_SELECTION_BYTES);

    std::string read_selection() override;

  private:
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds total_timeout_;
    std::size_t max_bytes_;
};

// A DataControlSelection once the compositor at WAYLAND_DISPLAY has been seen to offer the
// primary selection; else SelectionError saying what is missing.
std::unique_ptr<SelectionReader> create_data_control_selection();

}  // namespace zuxa::platform
