#pragma once

#include <filesystem>

namespace zuxa {

// The folder the windows take their icons from: `working` (the "icons" folder of the working
// directory, created when missing) when it holds the logo, otherwise `beside` (the copy beside
// the executable) when that does, otherwise `working`.
std::filesystem::path choose_icons_folder(const std::filesystem::path& working,
                                          const std::filesystem::path& beside);

}  // namespace zuxa
