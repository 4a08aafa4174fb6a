/*
 * Defines the formats, kinds and values of an export, and turns names into the enums by exact,
 * case-sensitive match: "CSV" or an empty name gives nullopt, not a default.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zuxa {

enum class ExportFormat { csv, json, jsonl, md };
enum class ExportKind { records, tasks, actions };

// One exported value: null, a number, a flag or a text.
using ExportValue = std::variant<std::monostate, std::int64_t, bool, std::string>;

inline std::optional<ExportFormat> parse_export_format(std::string_view name) {
    if (name == "csv") return ExportFormat::csv;
    if (name == "json") return ExportFormat::json;
    if (name == "jsonl") return ExportFormat::jsonl;
    if (name == "md") return ExportFormat::md;
    return std::nullopt;
}

// Nothing ties these names to the enum, so a new kind needs its own line here to be reachable by
// name.
inline std::optional<ExportKind> parse_export_kind(std::string_view name) {
    if (name == "records") return ExportKind::records;
    if (name == "tasks") return ExportKind::tasks;
    if (name == "actions") return ExportKind::actions;
    return std::nullopt;
}

}  // namespace zuxa
