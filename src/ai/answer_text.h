#pragma once

#include <optional>
#include <string>

// Text steps of reading a model answer, before it is parsed as JSON.
namespace zuxa::answer_text {

// A fenced block (a first line and a last line that begin with three backticks) without its
// fences; any other text unchanged.
std::string strip_fence(const std::string& trimmed);

// The stretch from the first `open` to the last `close` after it, both included; nullopt when
// there is none.
std::optional<std::string> stretch(const std::string& text, char open, char close);

// The deepest nesting of JSON arrays and objects in `text` (brackets inside strings do not
// count); stops counting once past `limit`, so a hostile text costs one pass.
int nesting_depth(const std::string& text, int limit);

// The first `max_chars` characters (UTF-8 sequences kept whole).
std::string head(const std::string& text, std::size_t max_chars);

}  // namespace zuxa::answer_text
