#pragma once

#include <optional>
#include <string>

namespace zuxa::platform {

// One line of standard input that holds a secret. On a terminal (console) `prompt` is shown
// there and the typed characters are not echoed; from a pipe or a file nothing is shown. The
// line break is dropped. Nothing at the end of the input.
std::optional<std::string> read_secret_line(const std::string& prompt);

}  // namespace zuxa::platform
