/*
 * Turns the start-up keys into one text and back, so that they can pass between processes. The
 * encoder writes a header, length-prefixed records and an end mark; the decoder walks the same
 * layout from the front, cutting each record off its view of the text. Decoding is all or nothing:
 * the first thing out of place drops the whole answer.
 */
#include "shell/keychain_answer.h"

#include <cstdio>

namespace zuxa {
namespace {

constexpr std::string_view HEADER = "zuxa-keys 1\n";
constexpr std::string_view END = "end\n";
// Far beyond any service key or reason; a larger length is not an answer.
constexpr std::size_t MAX_RECORD = 65536;

// The length counts bytes of the value alone, without the closing newline: "abc" under "speech"
// becomes "speech 3\nabc\n".
void put_record(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(" ");
    out.append(std::to_string(value.size()));
    out.append("\n");
    out.append(value);
    out.append("\n");
}

// Reads "NAME LENGTH\n" + value + "\n" from the front of `text`.
bool take_record(std::string_view& text, std::string_view& name, std::string_view& value) {
    const auto space = text.find(' ');
    const auto eol = text.find('\n');
    // A first space after the first newline belongs to later text, so this line has no length
    // field.
    if (space == std::string_view::npos || eol == std::string_view::npos || space > eol)
        return false;
    name = text.substr(0, space);
    const std::string_view digits = text.substr(space + 1, eol - space - 1);
    // Six digits at most keep the sum below 1,000,000, so it cannot overflow before the MAX_RECORD
    // check.
    if (digits.empty() || digits.size() > 6) return false;
    std::size_t length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length > MAX_RECORD) return false;
    text.remove_prefix(eol + 1);
    // The extra byte is the closing newline. For "speech 3\nabc\n" four bytes must remain here,
    // and text[3] must be the newline.
    if (text.size() < length + 1 || text[length] != '\n') return false;
    value = text.substr(0, length);
    text.remove_prefix(length + 1);
    return true;
}

}  // namespace

std::string encode_keychain_answer(const KeychainKeys& keys) {
    std::string out(HEADER);
    if (!keys.reachable) put_record(out, "problem", keys.problem);
    // An empty key is no key.
    if (keys.speech_key && !keys.speech_key->empty()) put_record(out, "speech", *keys.speech_key);
    if (keys.ai_key && !keys.ai_key->empty()) put_record(out, "ai", *keys.ai_key);
    out.append(END);
    return out;
}

std::optional<KeychainKeys> decode_keychain_answer(std::string_view text) {
    if (text.substr(0, HEADER.size()) != HEADER) return std::nullopt;
    text.remove_prefix(HEADER.size());
    KeychainKeys keys;
    keys.asked = true;
    keys.reachable = true;
    bool problem = false;
    // Only a remainder of exactly "end\n" finishes the loop. A text that stops early or goes on
    // after the end mark reaches take_record, which finds no valid record there.
    while (text != END) {
        std::string_view name, value;
        if (!take_record(text, name, value) || value.empty()) return std::nullopt;
        std::optional<std::string>* key = name == "speech" ? &keys.speech_key
                                          : name == "ai"   ? &keys.ai_key
                                                           : nullptr;
        if (key != nullptr) {
            if (key->has_value()) return std::nullopt;
            *key = std::string(value);
        } else if (name == "problem" && !problem) {
            problem = true;
            keys.reachable = false;
            keys.problem = std::string(value);
        } else {
            return std::nullopt;
        }
    }
    // A keychain that could not be asked gave no keys.
    if (problem && (keys.speech_key || keys.ai_key)) return std::nullopt;
    return keys;
}

std::string keychain_no_answer_within(std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::duration<double>(timeout).count();
    char text[64];
    // Three significant digits without trailing zeros: 5000 ms gives "5" and 1500 ms gives "1.5".
    std::snprintf(text, sizeof text, "no answer within %.3g s", seconds);
    return text;
}

}  // namespace zuxa
