/*
 * Converts between UTF-8, code points, UTF-16 and Latin-1, replacing what is malformed instead of
 * failing. Decoding goes through decode, which moves its position by at least one byte per call,
 * so the loops over a text come to an end. It reads the first byte without a bounds check, so
 * those loops test the position before each call. Code points are written as UTF-8 by append_utf8.
 */
#include "text/utf8.h"

namespace zuxa::text {
namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Decodes at `pos` and moves past it; `valid` tells a malformed sequence from a U+FFFD written
// in the text.
char32_t decode(std::string_view text, std::size_t& pos, bool& valid) {
    // Stays false on every early return; only ASCII or a complete sequence sets it.
    valid = false;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        valid = true;
        return lead;
    }
    // The well-formed sequences: the lead fixes the length, the payload bits and the range of
    // the second byte (which rules out overlong forms, surrogates and values past U+10FFFF).
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 A0 80 is 0x800, the smallest value that needs three bytes; ED 9F BF is 0xD7FF, the
        // last one before the surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // F0 90 80 80 is 0x10000 and F4 8F BF BF is 0x10FFFF, the two ends of the four-byte range.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 and up starts no sequence, so it is consumed
        // alone.
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    ++pos;
    for (std::size_t k = 1; k < length; ++k, ++pos) {
        if (pos >= text.size()) return REPLACEMENT_CHARACTER;
        const unsigned char next = byte(pos);
        const bool fits = k == 1 ? next >= low && next <= high : is_continuation(next);
        // pos stays on the byte that does not fit, so the next call decodes it as a possible start
        // of its own.
        if (!fits) return REPLACEMENT_CHARACTER;
        // For E2 82 AC the value goes from 0x02 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    valid = true;
    return value;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    bool valid = false;
    return decode(text, pos, valid);
}

std::u32string decode_utf8(std::string_view utf8) {
    std::u32string out;
    // Each code point takes up at least one byte, so the byte count is room enough.
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) out.push_back(next_code_point(utf8, pos));
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    // An empty text never enters the loop and counts as valid.
    bool valid = true;
    while (valid && pos < text.size()) decode(text, pos, valid);
    return valid;
}

std::string valid_utf8(std::string_view text) {
    // Most texts are valid: return them without rebuilding.
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    // U+FFFD takes three bytes and may stand for a single bad one, so the result can be longer
    // than the input.
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        bool valid = false;
        decode(text, pos, valid);
        if (valid) {
            out.append(text.substr(here, pos - here));
        } else {
            append_utf8(out, REPLACEMENT_CHARACTER);
        }
    }
    return out;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        next_code_point(text, pos);
        ++count;
    }
    return count;
}

void append_utf8(std::string& out, char32_t cp) {
    // Has to come before the branches, which would write a surrogate as three bytes that decode
    // refuses.
    if (is_surrogate(cp) || cp > 0x10FFFF) cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = next_code_point(utf8, pos);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: its upper bits, 0x3D, give D83D and its low ten bits, 0x200,
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            // The pair's second half is used up; without this step it would be written again as
            // U+FFFD.
            ++i;
        }
        append_utf8(out, cp);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

std::size_t whole_characters_length(std::string_view utf8) {
    const std::size_t size = utf8.size();
    // A character has at most four bytes, so the lead of one cut short is among the last three and
    // a complete one's among the last four.
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(utf8[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte < 0x80             ? 1
                                   : (byte & 0xE0) == 0xC0 ? 2
                                   : (byte & 0xF0) == 0xE0 ? 3
                                   : (byte & 0xF8) == 0xF0 ? 4
                                                           : 1;
        // A text ending in E2 82 has its lead two back but needs three, so both bytes go; after E2
        // 82 AC nothing is cut.
        return length > back ? size - back : size;
    }
    // Reached for an empty text or when only continuation bytes were seen: there is no partial
    // character to drop.
    return size;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    // The unsigned type keeps 0xE9 as U+00E9; a negative char would convert to a huge value and be
    // written as U+FFFD.
    for (unsigned char b : bytes) append_utf8(out, static_cast<char32_t>(b));
    return out;
}

std::string clean_utf8(std::string_view bytes) {
    std::u32string chars = decode_utf8(bytes);
    // Only a real zero byte is a NUL here: an overlong C0 80 has already become two U+FFFD, which
    // stay.
    std::erase(chars, U'\0');
    return encode_utf8(chars);
}

}  // namespace zuxa::text
