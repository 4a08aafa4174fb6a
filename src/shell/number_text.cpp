/*
 * Converts between doubles and text with std::to_chars and std::from_chars, which ignore the C
 * library's locale.
 */
#include "shell/number_text.h"

#include <charconv>
#include <cmath>

namespace zuxa::number_text {

std::string fixed(double value, int decimals) {
    char buffer[400];  // the largest double in fixed notation has 309 digits
    // A negative count of decimals is treated as 0; fixed(2.5, 2) gives "2.50".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (result.ec != std::errc()) return std::isfinite(value) ? "0" : "nan";
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buffer, result.ptr);
}

std::optional<double> parse_decimal(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse must use up all the text: "2,5" stops at the comma and is refused. from_chars also
    // accepts "inf" and "nan", which the finite check turns away.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace zuxa::number_text
