#pragma once

#include <filesystem>
#include <string>

namespace zuxa {

// Removes every `key=` line of `[section]` from the INI-style settings file, leaving all other
// bytes as they were (comments, order, line ends, a byte-order mark) and the file's permissions.
// The new text replaces the file in one rename. Returns false with `error` set when the file
// cannot be read or replaced; the file is then unchanged. Never puts a value in `error`.
bool remove_setting_from_file(const std::filesystem::path& file, const std::string& section,
                              const std::string& key, std::string& error);

}  // namespace zuxa
