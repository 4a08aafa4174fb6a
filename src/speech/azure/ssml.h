#pragma once

#include <string>
#include <string_view>

namespace zuxa::azure {

constexpr const char* DEFAULT_VOICE = "en-US-JennyNeural";

// Escapes the five XML special characters, so any text stays text inside an element.
std::string xml_escape(std::string_view text);
// The synthesis request body: `text` spoken by `voice` in `language`.
std::string build_ssml(std::string_view text, std::string_view voice = DEFAULT_VOICE,
                       std::string_view language = "en-US");

}  // namespace zuxa::azure
