#pragma once

#include <optional>
#include <string>
#include <string_view>

// Decimal numbers as text, the same under every locale: the window toolkit switches the C
// library to the user's locale at start-up, which would turn 2.5 into "2,5" in printf and make
// strtod stop at the ".".
namespace zuxa::number_text {

// `value` with exactly `decimals` digits after a ".", rounded to nearest.
std::string fixed(double value, int decimals);

// The whole text as a finite decimal number ("2", "2.5", "-0.25", "1e3"), surrounding white
// space allowed; nothing for anything else, a "," decimal mark included.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace zuxa::number_text
