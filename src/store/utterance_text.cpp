/*
 * Brings an utterance's text and application names into their stored form.
 */
#include "store/utterance_text.h"

#include "text/ascii.h"

namespace zuxa {

std::string trimmed_speech_text(std::string_view text) {
    return text::trim(text);
}

std::optional<std::string> joined_application_names(const std::vector<std::string>& names) {
    // An empty list gives nullopt, while a list holding one empty name gives an empty string.
    if (names.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += names[i];
    }
    return joined;
}

}  // namespace zuxa
