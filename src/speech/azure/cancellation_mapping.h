#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "speech/azure/speech_service.h"

namespace zuxa::azure {

// What went wrong with one connection, and whether trying again may help.
struct ConnectionFailure {
    CancellationErrorCode code = CancellationErrorCode::ConnectionFailure;
    std::string details;
    bool retry = false;
};

// HTTP status of a refused WebSocket upgrade.
ConnectionFailure map_upgrade_status(int http_status, std::string_view status_text);
// Close code (and reason) of a connection the service closed.
ConnectionFailure map_close_code(int close_code, std::string_view reason);
// RecognitionStatus of a speech.phrase; nothing for the statuses that are no error (Success,
// NoMatch, InitialSilenceTimeout, BabbleTimeout, EndOfDictation, unknown ones).
std::optional<CancellationDetails> map_recognition_status(std::string_view status);

}  // namespace zuxa::azure
