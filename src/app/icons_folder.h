#pragma once

#include <filesystem>

namespace zuxa {

// The folder the windows take their icons from: `working` (the "icons" folder of the working
// directory, where a logo of one's own may be put) when it holds the logo, otherwise `beside`
// (the copy beside the executable, in a build) when that does, otherwise `installed` (the copy
// an installation carries, <prefix>/share/zuxa/icons) when that does, otherwise the program's
// own copy (`installed`, or `beside` when there is none). Creates nothing: a start never leaves
// a folder in the user's folders.
std::filesystem::path choose_icons_folder(const std::filesystem::path& working,
                                          const std::filesystem::path& beside,
                                          const std::filesystem::path& installed = {});

// The installed copy for an executable in <prefix>/bin: <prefix>/share/zuxa/icons.
std::filesystem::path installed_icons_folder(const std::filesystem::path& executable);

}  // namespace zuxa
