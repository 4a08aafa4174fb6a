#pragma once

#include <string>

// Process-wide holder of the two service keys. Empty until start-up sets them; never logged.
namespace zuxa::config {

void set_speech_key(std::string key);
std::string get_speech_key();
void set_ai_key(std::string key);
std::string get_ai_key();

}  // namespace zuxa::config
