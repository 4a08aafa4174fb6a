#pragma once

#include <string>

#include "speech/speech_service.h"

namespace zuxa::azure {

// Base hosts (scheme and authority, maybe a path prefix) with the region's defaults filled in.
std::string recognition_host(const speech::SpeechConfig& config);
std::string synthesis_host(const speech::SpeechConfig& config);

// The conversation-mode endpoint with its query; the key is never part of it.
// Throws std::invalid_argument for a host that is not ws://, wss://, http:// or https://.
std::string recognition_url(const speech::SpeechConfig& config);
// The text-to-speech REST endpoint.
std::string synthesis_url(const speech::SpeechConfig& config);

}  // namespace zuxa::azure
