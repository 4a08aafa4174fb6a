#pragma once

// What the typing tests expect of a text sent to the native Wayland target, and what they read
// in a refusal.

#include <string>

#include "text/utf8.h"

namespace zuxa::test {

// What the target shows for typed text: every line break one Return.
inline std::string shown(const std::string& typed) {
    std::string out;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') continue;
        out += typed[i] == '\r' ? '\n' : typed[i];
    }
    return out;
}

// The characters an error lists after "has no key for ", up to the comma.
inline std::u32string named_as_missing(const std::string& what) {
    const std::string lead = "has no key for ";
    const auto start = what.find(lead);
    if (start == std::string::npos) return {};
    const auto end = what.find(", so ", start);
    std::u32string out;
    for (const char32_t cp :
         text::decode_utf8(what.substr(start + lead.size(), end - start - lead.size())))
        if (cp != U' ') out += cp;
    return out;
}

}  // namespace zuxa::test
