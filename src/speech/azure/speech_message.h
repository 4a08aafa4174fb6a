#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zuxa::azure {

// One message of the recognition WebSocket protocol: header lines plus a body. Text messages put
// the headers before a blank line; binary ones prefix them with their length (16-bit big-endian).
struct SpeechMessage {
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const;  // any case; empty when absent
    std::string path() const { return header("path"); }
    std::string request_id() const { return header("x-requestid"); }

    // `headers_in_order` are written as given ("Name: value" pairs, in order).
    static std::string encode_text(
        const std::initializer_list<std::pair<std::string, std::string>>& headers_in_order,
        std::string_view body);
    static std::string encode_binary(
        const std::initializer_list<std::pair<std::string, std::string>>& headers_in_order,
        std::string_view body);
    // Nothing when the framing is broken (no header separator, bad length prefix).
    static std::optional<SpeechMessage> parse_text(std::string_view message);
    static std::optional<SpeechMessage> parse_binary(std::string_view message);
    // What a client reads, as leniently as the public SDK: header lines without a colon are
    // skipped, a frame without the blank line is headers only. Nothing without a Path.
    static std::optional<SpeechMessage> read_text(std::string_view message);
};

// A fresh UUID in the protocol's form: 32 upper-case hex digits, no dashes.
std::string new_protocol_id();
// The client's UTC time in ISO 8601 with milliseconds, e.g. 2016-08-16T15:03:54.183Z.
std::string protocol_timestamp();
// True for 32 hex digits (the no-dash UUID form).
bool is_protocol_id(std::string_view id);

}  // namespace zuxa::azure
