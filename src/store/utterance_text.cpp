#include "store/utterance_text.h"

namespace zuxa {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";

}  // namespace

std::string trimmed_speech_text(std::string_view text) {
    const auto begin = text.find_first_not_of(WHITE_SPACE);
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(WHITE_SPACE);
    return std::string(text.substr(begin, end - begin + 1));
}

std::optional<std::string> joined_application_names(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += names[i];
    }
    return joined;
}

}  // namespace zuxa
