#pragma once

#include <string>

namespace zuxa::platform {

// Tells the user that the program cannot start, where a start without a console would
// otherwise end without a word: on Windows (zuxa.exe has no console of its own) a message box
// when the process was handed no standard error. Elsewhere nothing: the message went to
// standard error, which the desktop keeps.
void show_start_failure(const std::string& message);

}  // namespace zuxa::platform
