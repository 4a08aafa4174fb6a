#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_format.h"

namespace zuxa {

// Writes rows as they come, so that an export of any size needs the memory of one row and a
// buffer. CSV is RFC 4180 (a header line, CRLF line ends, fields quoted when they hold a comma,
// quote or line break); JSON is one array of objects; JSON lines one object a line; Markdown a
// list under one heading per day. Every text is written as UTF-8 (text::valid_utf8).
//
// The output is collected in a buffer and handed to the stream in large pieces (a stream's
// own per-write cost, and stdout's lock, would otherwise be paid for every field): it reaches
// the stream at the latest with finish() or the writer's end.
class ExportWriter {
  public:
    // `columns` name the values of every row, in order (the CSV header, the JSON keys).
    ExportWriter(std::ostream& out, ExportFormat format, std::vector<std::string> columns,
                 std::string title);
    ~ExportWriter();
    ExportWriter(const ExportWriter&) = delete;
    ExportWriter& operator=(const ExportWriter&) = delete;

    // CSV, JSON and JSON lines: one row, values in column order.
    void write_row(const std::vector<ExportValue>& values);
    // The same, a value at a time, without building the row: begin_row, the values in column
    // order, end_row.
    void begin_row();
    void text_value(std::string_view text);
    void number_value(std::int64_t number);
    void flag_value(bool flag);
    void null_value();
    void end_row();
    // Markdown: one list item under the heading of `day` ("YYYY-MM-DD"; written when it changes).
    // `item` is Markdown already (see markdown_text).
    void write_markdown_item(const std::string& day, const std::string& item);
    // Closes the JSON array; in Markdown, says when there was nothing. Hands everything to the
    // stream and flushes it.
    void finish();

    std::int64_t rows_written() const { return rows_; }

    // A text for a Markdown line: what Markdown would read as markup is escaped, and a line break
    // continues the list item.
    static std::string markdown_text(const std::string& text);

  private:
    // Starts the next value of a row: its separator and, in JSON, its key. False past the
    // columns (JSON leaves such a value out).
    bool _next_value();
    void _write_csv_field(std::string_view text);
    void _write_json_string(std::string_view text);
    void _write_number(std::int64_t number);
    void _drain_if_full();
    void _drain();

    std::ostream& out_;
    ExportFormat format_;
    std::vector<std::string> columns_;
    std::vector<std::string> json_keys_;  // each column as `"name":`
    std::string title_;
    std::string day_;
    std::string buffer_;
    std::size_t value_ = 0;  // values of the current row so far
    std::int64_t rows_ = 0;
};

}  // namespace zuxa
