#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/window_name_source.h"

namespace zuxa::platform {

// The window tree of the X display, kept up to date from the server's notifications instead of
// being walked again at every snapshot. One connection for the cache's lifetime (to $DISPLAY,
// reconnected when it breaks or $DISPLAY changes); a background thread drains the notifications
// between snapshots so the server never piles them up. Thread-safe.
//
// The names are those of x11_window_names_full_walk(): the process names of the viewable windows
// that carry _NET_WM_PID, and the WM_CLASS instance of each window of _NET_CLIENT_LIST (or
// _WIN_CLIENT_LIST).
class X11WindowCache : public WindowNameSource {
  public:
    X11WindowCache();
    ~X11WindowCache() override;
    X11WindowCache(const X11WindowCache&) = delete;
    X11WindowCache& operator=(const X11WindowCache&) = delete;

    // The names now; nullopt when no display can be reached.
    std::optional<WindowNames> window_names() override;

    // How often the whole tree was walked (first use, reconnection, or a cache found doubtful).
    std::size_t full_walks() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zuxa::platform
