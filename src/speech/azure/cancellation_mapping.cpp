/*
 * Translates what the speech service reports (HTTP statuses of a refused upgrade, WebSocket close
 * codes, a dropped connection, recognition statuses) into the program's own error codes and texts.
 * Connection failures also carry a flag that says whether reconnecting is worthwhile. Beside the
 * mappings are a reader for the Retry-After header and a function that masks keys in text. The
 * only state is a constant table of close codes.
 */
#include "speech/azure/cancellation_mapping.h"

#include <QDateTime>
#include <QString>

#include <algorithm>

namespace zuxa::azure {

using Code = speech::CancellationErrorCode;

ConnectionFailure map_upgrade_status(int http_status, std::string_view status_text) {
    const std::string status = std::to_string(http_status);
    std::string text(status_text);
    // Puts the parts in a fixed order; 408, which has no advice, gives "WebSocket upgrade failed:
    // Request timeout (408)."
    auto upgrade = [&](const std::string& what, const std::string& advice) {
        std::string s = "WebSocket upgrade failed: " + what + " (" + status + ").";
        if (!advice.empty()) s += " " + advice;
        return s;
    };
    // Refusals that the same request would meet again (400, 401, 403, 404) are not retried; 408,
    // 429 and the listed 5xx statuses may pass, so they are.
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
    // Unlisted statuses are split by class: 505 is retried as a server-side failure, 302 or 418 is
    // not.
    return {Code::ConnectionFailure,
            upgrade(text.empty() ? "Unexpected HTTP status" : "Unexpected HTTP status " + text, ""),
            http_status >= 500};
}

std::optional<std::chrono::milliseconds> retry_after_of(std::string_view response_head,
                                                        std::chrono::system_clock::time_point now) {
    // `at` is kept on the line break before the next header line. A head with no line break gives
    // npos, so the loop is skipped and the result is nullopt.
    std::size_t at = response_head.find('\n');  // past the status line
    while (at != std::string_view::npos && at + 1 < response_head.size()) {
        const std::size_t begin = at + 1;
        // Moved on before any `continue` below, so a skipped line cannot be read again.
        at = response_head.find('\n', begin);
        std::string_view line = response_head.substr(
            begin, at == std::string_view::npos ? std::string_view::npos : at - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the end of the head
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const QString name =
            QString::fromLatin1(line.data(), static_cast<qsizetype>(colon)).trimmed();
        // The first Retry-After line decides: if its value is unreadable the function returns
        // nullopt and does not look for another.
        if (name.compare(QLatin1String("retry-after"), Qt::CaseInsensitive) != 0) continue;
        const QString value = QString::fromLatin1(line.data() + colon + 1,
                                                  static_cast<qsizetype>(line.size() - colon - 1))
                                  .trimmed();
        bool number = false;
        // Seconds are tried first: "120" gives 120000 ms, and "200000" is capped to 86400 s.
        // Digits too large for the type fail here, then fail as a date too, and end as nullopt.
        const qlonglong seconds = value.toLongLong(&number);
        if (number) {
            if (seconds < 0) return std::nullopt;
            // A day is beyond any wait taken; the cap keeps the product in range.
            return std::chrono::milliseconds(std::min<qlonglong>(seconds, 86400) * 1000);
        }
        // An HTTP date (IMF-fixdate) is in GMT, which Qt's RFC 2822 reader wants as an offset.
        QString stamp = value;
        if (stamp.endsWith(QLatin1String(" GMT")))
            stamp = stamp.chopped(4) + QLatin1String(" +0000");
        const QDateTime when = QDateTime::fromString(stamp, Qt::RFC2822Date);
        if (!when.isValid()) return std::nullopt;
        const auto now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        // Measured against the `now` passed in. A stamp 30 seconds ahead gives 30000 ms; one
        // already past gives 0, not a negative wait, and one more than a day ahead gives a day.
        const qint64 ahead = when.toMSecsSinceEpoch() - now_ms;
        return std::chrono::milliseconds(std::clamp<qint64>(ahead, 0, 86'400'000));
    }
    return std::nullopt;
}

// Close codes of the service and what they mean for the session. Every code not listed here
// reconnects (bounded by the retry count), as the public SDK does.
const std::vector<ClosePolicy>& close_code_policy() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<ClosePolicy> table = {
        {1000, Code::ConnectionFailure, true, "normal closure (the service's connection limit)"},
        {1001, Code::ConnectionFailure, true, "going away"},
        // QWebSocket (Qt 6.4), used before our own client, read 1012 and 1013 as 1002; a gateway
        // on the way may still do so, so a 1002 reconnects like a service restart.
        {1002, Code::ServiceUnavailable, true, "protocol error, or a close code Qt cannot read"},
        {1003, Code::ConnectionFailure, false, "unsupported data"},
        {1007, Code::BadRequest, false, "invalid payload or audio format"},
        {1011, Code::ServiceError, true, "server error"},
        {1012, Code::ServiceUnavailable, true, "service restart"},
        {1013, Code::ServiceUnavailable, true, "try again later"},
        {4000, Code::ConnectionFailure, false, "refused by the service"},
    };
    return table;
}

ConnectionFailure map_close_code(int close_code, std::string_view reason) {
    std::string details =
        "Connection was closed by the remote host. Error code: " + std::to_string(close_code) + ".";
    if (!reason.empty()) details += " Error details: " + std::string(reason);
    for (const ClosePolicy& row : close_code_policy()) {
        if (row.close_code != close_code) continue;
        // 1007 is the one code whose meaning depends on the reason text. Throttling changes the
        // error code to TooManyRequests, but either way there is no retry.
        if (close_code == 1007) {
            // The service has been seen to throttle with 1007 as well.
            const std::string r(reason);
            // The first letters are left out so that "Throttled" and "throttled", "Too many" and
            // "too many" all match without case folding.
            const bool throttled =
                r.find("hrottl") != std::string::npos || r.find("oo many") != std::string::npos;
            if (throttled) return {Code::TooManyRequests, details, false};
        }
        return {row.error_code, details, row.retry};
    }
    return {Code::ConnectionFailure, details, true};
}

ConnectionFailure connection_lost_failure() {
    return {Code::ConnectionFailure,
            "The connection was lost: the TCP connection ended without a WebSocket close.", true};
}

std::string scrub_keys(std::string text, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (key.size() < 4) continue;  // too short to tell from ordinary text
        // The search resumes just past the three asterisks, so inserted text is not scanned again
        // and the loop ends even for a key made of asterisks. With key "abcd", "x=abcd;" becomes
        // "x=***;" and the search goes on at index 5, the semicolon.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
            text.replace(at, key.size(), "***");
    }
    return text;
}

// nullopt means the status is not one of the four errors, so the caller has no cancellation to
// report. The comparison is exact, including case.
std::optional<speech::CancellationDetails> map_recognition_status(std::string_view status) {
    auto error = [&](Code code) {
        return speech::CancellationDetails{
            speech::CancellationReason::Error, code,
            "The speech service reported RecognitionStatus " + std::string(status) + "."};
    };
    if (status == "Error") return error(Code::ServiceError);
    if (status == "TooManyRequests") return error(Code::TooManyRequests);
    if (status == "BadRequest") return error(Code::BadRequest);
    if (status == "Forbidden") return error(Code::Forbidden);
    return std::nullopt;
}

}  // namespace zuxa::azure
