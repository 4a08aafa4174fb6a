#pragma once

#include <string>

// The fixed texts of the task-extraction request.
namespace zuxa::prompt_text {

// The content of the "system" message.
extern const char* const SYSTEM_TEXT;

// The "user" message: the fixed instructions with the interval phrase ("09:00 AM to 12:00 PM")
// and the log lines put in their places.
std::string build(const std::string& interval_phrase, const std::string& log_lines);

}  // namespace zuxa::prompt_text
