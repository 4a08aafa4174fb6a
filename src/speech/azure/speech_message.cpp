/*
 * Turns protocol messages into bytes and back, and makes the ids and timestamps they carry.
 * Encoding writes the headers in the given order; the parsers share one header reader that files
 * them under lower-case names, which header() relies on. Text frames separate headers and body by
 * a blank line, binary frames by a length prefix. Parsers return nothing rather than a half-read
 * message.
 */
#include "speech/azure/speech_message.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

#include "text/ascii.h"

namespace zuxa::azure {

namespace {

using text::HEADER_WHITE_SPACE;
using text::to_lower_ascii;
using text::trim;
using text::trim_view;

// Lenient: header lines without a colon are skipped, as the public SDK does.
bool parse_header_lines(std::string_view block, SpeechMessage& message, bool lenient = false) {
    while (!block.empty()) {
        const auto eol = block.find("\r\n");
        const std::string_view line = block.substr(0, eol);
        // The last line may lack its line break; the block then becomes empty and the loop ends.
        block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
        if (line.empty()) continue;
        const auto colon = line.find(':');
        // A line that starts with a colon has no name and counts as broken too.
        if (colon == std::string_view::npos || colon == 0) {
            if (lenient) continue;
            return false;
        }
        // A repeated name overwrites the earlier value. "X-RequestId: AB" is stored as
        // "x-requestid" with the value "AB".
        message.headers[to_lower_ascii(trim_view(line.substr(0, colon), HEADER_WHITE_SPACE))] =
            trim(line.substr(colon + 1), HEADER_WHITE_SPACE);
    }
    return true;
}

std::string header_block(
    const std::initializer_list<std::pair<std::string, std::string>>& headers) {
    std::string out;
    for (const auto& [name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    return out;
}

}  // namespace

std::string SpeechMessage::header(const std::string& name) const {
    const auto it = headers.find(to_lower_ascii(name));
    return it == headers.end() ? std::string{} : it->second;
}

std::string SpeechMessage::encode_text(
    const std::initializer_list<std::pair<std::string, std::string>>& headers_in_order,
    std::string_view body) {
    std::string out = header_block(headers_in_order);
    out += "\r\n";
    out += body;
    return out;
}

std::string SpeechMessage::encode_binary(
    const std::initializer_list<std::pair<std::string, std::string>>& headers_in_order,
    std::string_view body) {
    const std::string headers = header_block(headers_in_order);
    std::string out;
    out.reserve(2 + headers.size() + body.size());
    // High byte first: 300 bytes of headers give 0x01 0x2C. The count covers the headers with
    // their line breaks, not the two prefix bytes.
    out.push_back(static_cast<char>((headers.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(headers.size() & 0xFF));
    out += headers;
    out += body;
    return out;
}

std::optional<SpeechMessage> SpeechMessage::parse_text(std::string_view message) {
    const auto sep = message.find("\r\n\r\n");
    if (sep == std::string_view::npos) return std::nullopt;
    SpeechMessage m;
    if (!parse_header_lines(message.substr(0, sep), m)) return std::nullopt;
    m.body = std::string(message.substr(sep + 4));
    return m;
}

std::optional<SpeechMessage> SpeechMessage::read_text(std::string_view message) {
    const auto sep = message.find("\r\n\r\n");
    SpeechMessage m;
    // Without a separator sep is npos, so substr() yields the whole frame as headers and the body
    // stays empty.
    parse_header_lines(message.substr(0, sep), m, true);
    if (sep != std::string_view::npos) m.body = std::string(message.substr(sep + 4));
    if (m.path().empty()) return std::nullopt;
    return m;
}

std::optional<SpeechMessage> SpeechMessage::parse_binary(std::string_view message) {
    if (message.size() < 2) return std::nullopt;
    // The casts keep bytes from 0x80 up from being sign-extended: 0x00 0x80 must read as 128.
    const std::size_t n =
        (static_cast<unsigned char>(message[0]) << 8) | static_cast<unsigned char>(message[1]);
    // The headers may fill the message to its last byte, which leaves an empty body; a longer
    // claim would read past the end.
    if (n > 8192 || 2 + n > message.size()) return std::nullopt;
    SpeechMessage m;
    if (!parse_header_lines(message.substr(2, n), m)) return std::nullopt;
    m.body = std::string(message.substr(2 + n));
    return m;
}

std::string new_protocol_id() {
    // One engine serves all callers, so drawing from it is locked; the formatting below works on
    // local values.
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    {
        std::lock_guard lock(mutex);
        a = engine();
        b = engine();
    }
    // RFC 4122 version 4, variant 1.
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    // The top two bits become 10, so the 17th digit is 8, 9, A or B. The line before it makes the
    // 13th digit a 4.
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    // 32 digits plus the terminating zero that snprintf writes.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llX%016llX", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return std::string(buf, 32);
}

std::string protocol_timestamp() {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    // Rounding down to midnight splits the time into a calendar date and a remainder below 24
    // hours.
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> time{now - day};
    char buf[40];
    std::snprintf(
        buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buf;
}

bool is_protocol_id(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace zuxa::azure
