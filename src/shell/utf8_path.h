#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zuxa {

// Our texts are UTF-8 on every system. A path made from a plain std::string would read it in the
// ANSI code page on Windows; these convert explicitly.
std::filesystem::path path_from_utf8(const std::string& utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// One variable of the process environment in UTF-8 (on Windows read as UTF-16, so names outside
// the code page survive); nullopt when unset.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace zuxa
