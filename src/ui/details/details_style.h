#pragma once

#include <QColor>
#include <QLatin1String>
#include <QString>

#include "ui/kit/palette.h"

// The details window's colours, as #rrggbb colour texts. The accent (the selected tab, the
// search field's focus) and white are the main window's: COLOR_ACCENT and COLOR_TEXT_WHITE.
namespace zuxa {

// Surfaces, darkest first.
inline constexpr char DETAILS_BLACK[] = "#000000";    // the window, its lists, gaps between cards
inline constexpr char DETAILS_SUNKEN[] = "#0d1117";   // search field, picker frame, disabled keys
inline constexpr char DETAILS_RAISED[] = "#161b22";   // record cards, selected tab, menu, calendar
inline constexpr char DETAILS_CARD[] = "#1a1a1a";     // task and action cards, detail panel
inline constexpr char DETAILS_CONTROL[] = "#21262d";  // badges, buttons, the calendar's day names
inline constexpr char DETAILS_LINE[] = "#30363d";     // borders, separators, buttons hovered

// Text.
inline constexpr char DETAILS_TEXT_LIGHT[] = "#ecf0f1";      // buttons and menu entries
inline constexpr char DETAILS_TEXT_SOFT[] = "#c9d1d9";       // record text, search text, calendar
inline constexpr char DETAILS_TEXT_BODY[] = "#bdc3c7";       // descriptions
inline constexpr char DETAILS_TEXT_MUTED[] = "#7f8c8d";      // page texts, empty lists, done titles
inline constexpr char DETAILS_TEXT_DONE_BODY[] = "#5a6268";  // a done task's description
inline constexpr char DETAILS_TEXT_DISABLED[] = "#484f58";

// Signal colours: badges, the current page, weekend days.
inline constexpr char DETAILS_BLUE[] = "#58a6ff";
inline constexpr char DETAILS_GREEN[] = "#2ea043";
inline constexpr char DETAILS_AMBER[] = "#d29922";
inline constexpr char DETAILS_RED[] = "#da3633";

inline QString color_text(const char* color) {
    return QString::fromLatin1(color);
}

inline QColor to_qcolor(const char* color) {
    return QColor::fromString(QLatin1String(color));
}

}  // namespace zuxa
