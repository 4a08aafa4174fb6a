/*
 * Picks the icon folder by looking for logo.png in the candidates in order. The last resort is
 * returned unchecked, so the caller may get a folder without the logo.
 */
#include "app/icons_folder.h"

#include <system_error>

namespace zuxa {

std::filesystem::path choose_icons_folder(const std::filesystem::path& working,
                                          const std::filesystem::path& beside,
                                          const std::filesystem::path& installed) {
    std::error_code error;
    if (std::filesystem::exists(working / "logo.png", error)) return working;
    if (std::filesystem::exists(beside / "logo.png", error)) return beside;
    if (installed.empty()) return beside;
    return installed;
}

std::filesystem::path installed_icons_folder(const std::filesystem::path& executable) {
    // The empty result makes choose_icons_folder fall back to `beside`.
    if (executable.empty()) return {};
    return (executable.parent_path() / ZUXA_INSTALLED_ICONS).lexically_normal();
}

}  // namespace zuxa
