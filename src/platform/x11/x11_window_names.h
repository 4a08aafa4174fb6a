#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/window_name_source.h"

namespace zuxa::platform {

// The open-application names from a fresh xcb connection that walks the whole window tree
// (pipelined, two round trips per level). The reference the event-driven cache is held to.
std::optional<WindowNames> x11_window_names_full_walk();

// What wmctrl prints in its class column, cut at the first "." as the command path does; "N/A"
// for a missing or malformed WM_CLASS.
std::string wm_class_instance(const xcb_get_property_reply_t* reply);

// The window ids of a _NET_CLIENT_LIST or _WIN_CLIENT_LIST reply (empty unless 32-bit).
std::vector<xcb_window_t> window_list(const xcb_get_property_reply_t* reply);

}  // namespace zuxa::platform
