#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/speech_service.h"

namespace zuxa::azure {

// What went wrong with one connection, and whether trying again may help.
struct ConnectionFailure {
    speech::CancellationErrorCode code = speech::CancellationErrorCode::ConnectionFailure;
    std::string details;
    bool retry = false;
    // How long the service asked to wait before the next try (a refused upgrade's Retry-After).
    std::optional<std::chrono::milliseconds> retry_after;
};

// HTTP status of a refused WebSocket upgrade.
ConnectionFailure map_upgrade_status(int http_status, std::string_view status_text);
// The Retry-After of an HTTP answer's head (status line and header lines), in seconds or as an
// HTTP date (counted from `now`); nothing when there is none that can be read.
std::optional<std::chrono::milliseconds> retry_after_of(std::string_view response_head,
                                                        std::chrono::system_clock::time_point now);
// One row of the close-code policy: what a close from the service means.
struct ClosePolicy {
    int close_code = 0;
    speech::CancellationErrorCode error_code = speech::CancellationErrorCode::ConnectionFailure;
    bool retry = true;
    const char* meaning = "";
};
// The listed codes; every other code reconnects as a ConnectionFailure.
const std::vector<ClosePolicy>& close_code_policy();
// Close code (and reason) of a connection the service closed.
ConnectionFailure map_close_code(int close_code, std::string_view reason);
// The TCP connection ended without a close frame.
ConnectionFailure connection_lost_failure();
// `text` with every key of at least four characters replaced by "***": for texts from outside
// (close reasons, HTTP reason texts, socket errors) before they are logged or shown.
std::string scrub_keys(std::string text, const std::vector<std::string>& keys);
// RecognitionStatus of a speech.phrase; nothing for the statuses that are no error (Success,
// NoMatch, InitialSilenceTimeout, BabbleTimeout, EndOfDictation, unknown ones).
std::optional<speech::CancellationDetails> map_recognition_status(std::string_view status);

}  // namespace zuxa::azure
