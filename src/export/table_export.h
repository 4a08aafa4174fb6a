#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "export/export_format.h"

namespace zuxa {

class Database;

struct ExportRequest {
    ExportKind kind = ExportKind::records;
    ExportFormat format = ExportFormat::csv;
    std::optional<std::string> from_day;  // "YYYY-MM-DD", local time; absent: no bound
    std::optional<std::string> to_day;    // inclusive
};

// Streams the chosen rows, oldest first, to `out`. False when the store could not be read
// (logged there); what was written until then stays written.
bool export_table(Database& database, const ExportRequest& request, std::ostream& out);

}  // namespace zuxa
