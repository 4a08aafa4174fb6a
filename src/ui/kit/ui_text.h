#pragma once

#include <QString>

namespace zuxa {

// A text of the windows in the language of the desktop: the English text itself, or its
// translation from the catalogue install_translator loaded (zuxa_<language>.ts beside this file).
// Log lines are never passed through it: they stay English, as tests and support read them.
QString ui_text(const char* english);

// Loads the catalogue for the system's locale (LANG, LC_ALL, LC_MESSAGES) into the application,
// when there is one. Returns its language ("de"), or nothing when the texts stay English.
QString install_translator();

}  // namespace zuxa
