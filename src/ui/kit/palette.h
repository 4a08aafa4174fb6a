#pragma once

// The shared dark palette, as #rrggbb colour texts.
namespace zuxa {

inline constexpr char COLOR_BG[] = "#0a0a0a";
inline constexpr char COLOR_CARD[] = "#111111";
inline constexpr char COLOR_ACCENT[] = "#00ff9d";
inline constexpr char COLOR_TEXT_WHITE[] = "#ffffff";
inline constexpr char COLOR_TEXT_GREY[] = "#888888";
inline constexpr char COLOR_RED[] = "#ff4444";

}  // namespace zuxa
