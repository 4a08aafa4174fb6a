#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuxa {

// How an utterance is stored, shared by the direct save and the queue so that a replayed row is
// stored exactly as a direct one (the queue's duplicate check compares the stored text).
std::string trimmed_speech_text(std::string_view text);
std::optional<std::string> joined_application_names(const std::vector<std::string>& names);

}  // namespace zuxa
