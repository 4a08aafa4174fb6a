#pragma once

#include <string>
#include <string_view>

namespace zuxa {

// The text with every byte sequence that is not UTF-8 (stray bytes, overlong forms, surrogates,
// code points past U+10FFFF) replaced by U+FFFD, so that what is written is always UTF-8.
std::string valid_utf8(std::string_view text);

}  // namespace zuxa
