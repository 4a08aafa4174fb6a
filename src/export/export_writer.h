#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "export/export_format.h"

namespace zuxa {

// Writes rows as they come, so that an export of any size needs the memory of one row. CSV is
// RFC 4180 (a header line, CRLF line ends, fields quoted when they hold a comma, quote or line
// break); JSON is one array of objects; JSON lines one object a line; Markdown a list under one
// heading per day. Every text is written as UTF-8 (text::valid_utf8).
class ExportWriter {
  public:
    // `columns` name the values of every row, in order (the CSV header, the JSON keys).
    ExportWriter(std::ostream& out, ExportFormat format, std::vector<std::string> columns,
                 std::string title);

    // CSV, JSON and JSON lines: one row, values in column order.
    void write_row(const std::vector<ExportValue>& values);
    // Markdown: one list item under the heading of `day` ("YYYY-MM-DD"; written when it changes).
    // `item` is Markdown already (see markdown_text).
    void write_markdown_item(const std::string& day, const std::string& item);
    // Closes the JSON array; in Markdown, says when there was nothing.
    void finish();

    std::int64_t rows_written() const { return rows_; }

    // A text for a Markdown line: what Markdown would read as markup is escaped, and a line break
    // continues the list item.
    static std::string markdown_text(const std::string& text);

  private:
    void _write_csv_field(const std::string& text);
    void _write_json_string(const std::string& text);
    void _write_json_value(const ExportValue& value);

    std::ostream& out_;
    ExportFormat format_;
    std::vector<std::string> columns_;
    std::string title_;
    std::string day_;
    std::int64_t rows_ = 0;
};

}  // namespace zuxa
