#include "speech/azure/cancellation_mapping.h"

namespace zuxa::azure {

using Code = CancellationErrorCode;

ConnectionFailure map_upgrade_status(int http_status, std::string_view status_text) {
    const std::string status = std::to_string(http_status);
    std::string text(status_text);
    auto upgrade = [&](const std::string& what, const std::string& advice) {
        std::string s = "WebSocket upgrade failed: " + what + " (" + status + ").";
        if (!advice.empty()) s += " " + advice;
        return s;
    };
    switch (http_status) {
        case 400:
            return {Code::BadRequest,
                    upgrade("Bad request", "Please check the recognition language and host."),
                    false};
        case 401:
            return {Code::AuthenticationFailure,
                    upgrade("Authentication error",
                            "Please check subscription information and region name."),
                    false};
        case 403:
            return {
                Code::Forbidden,
                upgrade("Forbidden", "The key was refused or the subscription's quota is used up."),
                false};
        case 404:
            return {Code::BadRequest, upgrade("Not found", "Please check the recognition host."),
                    false};
        case 408:
            return {Code::ServiceTimeout, upgrade("Request timeout", ""), true};
        case 429:
            return {Code::TooManyRequests,
                    upgrade("Too many requests",
                            "The subscription's limit of parallel requests was reached."),
                    true};
        case 500:
            return {Code::ServiceError, upgrade("Internal server error", ""), true};
        case 502:
        case 503:
        case 504:
            return {Code::ServiceUnavailable,
                    upgrade(text.empty() ? "Service unavailable" : text, ""), true};
        default:
            break;
    }
    return {Code::ConnectionFailure,
            upgrade(text.empty() ? "Unexpected HTTP status" : "Unexpected HTTP status " + text, ""),
            http_status >= 500};
}

ConnectionFailure map_close_code(int close_code, std::string_view reason) {
    std::string details =
        "Connection was closed by the remote host. Error code: " + std::to_string(close_code) + ".";
    if (!reason.empty()) details += " Error details: " + std::string(reason);
    switch (close_code) {
        case 1002:  // protocol error
        case 1003:  // unsupported data
        case 4000:
            return {Code::ConnectionFailure, details, false};
        case 1007: {
            // The service has been seen to throttle with 1007 as well.
            const std::string r(reason);
            const bool throttled =
                r.find("hrottl") != std::string::npos || r.find("oo many") != std::string::npos;
            return {throttled ? Code::TooManyRequests : Code::BadRequest, details, false};
        }
        case 1011:
            return {Code::ServiceError, details, true};
        case 1012:
        case 1013:
            return {Code::ServiceUnavailable, details, true};
        default:
            return {Code::ConnectionFailure, details, true};
    }
}

std::optional<CancellationDetails> map_recognition_status(std::string_view status) {
    auto error = [&](Code code) {
        return CancellationDetails{
            CancellationReason::Error, code,
            "The speech service reported RecognitionStatus " + std::string(status) + "."};
    };
    if (status == "Error") return error(Code::ServiceError);
    if (status == "TooManyRequests") return error(Code::TooManyRequests);
    if (status == "BadRequest") return error(Code::BadRequest);
    if (status == "Forbidden") return error(Code::Forbidden);
    return std::nullopt;
}

}  // namespace zuxa::azure
