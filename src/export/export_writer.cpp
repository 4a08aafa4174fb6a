/*
 * Turns rows of values into CSV, JSON, JSON Lines or Markdown, gathered in one buffer that goes to
 * the stream in large pieces. The constructor writes the heading or prepares the JSON keys. A row
 * is then begin_row(), one value call per column in column order, and end_row(); write_row() does
 * this for a ready vector, while Markdown takes write_markdown_item() instead. finish() must
 * follow the last row, because it closes the JSON array and flushes the stream; the destructor
 * only passes on what is still buffered.
 */
#include "export/export_writer.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "text/utf8.h"

namespace zuxa {
namespace {

// The buffer goes to the stream once it holds this much (one row may take it past).
constexpr std::size_t BUFFER_BYTES = 64 * 1024;

// Per byte: what a CSV field has to be quoted for.
constexpr std::array<bool, 256> CSV_SPECIAL = [] {
    std::array<bool, 256> special{};
    for (const unsigned char c : {',', '"', '\r', '\n'}) special[c] = true;
    return special;
}();

// `text`, or a copy with each malformed UTF-8 sequence replaced when there is one. ASCII needs
// no decoding, so only what follows the first other byte is looked at.
std::string_view valid_text(std::string_view text, std::string& replaced) {
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) < 0x80) ++first;
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so cutting at the first such
    // byte cannot split a character.
    if (first == text.size() || text::is_valid_utf8(text.substr(first))) return text;
    replaced = text::valid_utf8(text);
    // The result points into `replaced`, which the caller must keep alive while using it.
    return replaced;
}

}  // namespace

ExportWriter::ExportWriter(std::ostream& out, ExportFormat format, std::vector<std::string> columns,
                           std::string title)
    : out_(out), format_(format), columns_(std::move(columns)), title_(std::move(title)) {
    // Twice the threshold leaves room for the row that crosses it, so the buffer seldom has to
    // grow.
    buffer_.reserve(BUFFER_BYTES * 2);
    if (format_ == ExportFormat::csv) {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) buffer_ += ',';
            _write_csv_field(columns_[i]);
        }
        buffer_ += "\r\n";
    } else if (format_ == ExportFormat::md) {
        buffer_ += "# ";
        buffer_ += markdown_text(title_);
        buffer_ += '\n';
    } else {
        for (const std::string& column : columns_) {
            _write_json_string(column);
            buffer_ += ':';
            // The buffer serves as scratch space here: a column day is kept as "day": with its
            // quotes and colon, escaped once instead of for every row. It must be empty again
            // before the first row.
            json_keys_.push_back(buffer_);
            buffer_.clear();
        }
    }
}

ExportWriter::~ExportWriter() {
    _drain();
}

void ExportWriter::write_row(const std::vector<ExportValue>& values) {
    if (format_ == ExportFormat::md) return;  // Markdown rows come through write_markdown_item
    begin_row();
    for (const ExportValue& v : values) {
        if (const auto* text = std::get_if<std::string>(&v)) {
            text_value(*text);
        } else if (const auto* number = std::get_if<std::int64_t>(&v)) {
            number_value(*number);
        } else if (const auto* flag = std::get_if<bool>(&v)) {
            flag_value(*flag);
        } else {
            null_value();
        }
    }
    end_row();
}

void ExportWriter::begin_row() {
    value_ = 0;
    // The separator goes before a row, not after it, so no comma trails the last one. Two rows
    // come out as "[\n{...},\n{...}\n]\n", the end being added by finish().
    if (format_ == ExportFormat::json) buffer_ += rows_ == 0 ? "[\n{" : ",\n{";
    if (format_ == ExportFormat::jsonl) buffer_ += '{';
}

// Writes what precedes a value, a comma and for JSON also the key, and tells whether the value
// itself may follow. Each value method has to call it exactly once, since it advances the column
// index.
bool ExportWriter::_next_value() {
    const std::size_t index = value_++;
    switch (format_) {
        case ExportFormat::csv:
            if (index > 0) buffer_ += ',';
            return true;
        case ExportFormat::json:
        case ExportFormat::jsonl:
            // A JSON value past the last column has no key and is dropped. CSV makes no such check
            // and writes it as a further field.
            if (index >= json_keys_.size()) return false;
            if (index > 0) buffer_ += ',';
            buffer_ += json_keys_[index];
            return true;
        case ExportFormat::md:
            break;
    }
    return false;
}

void ExportWriter::text_value(std::string_view text) {
    if (!_next_value()) return;
    if (format_ == ExportFormat::csv) {
        _write_csv_field(text);
    } else {
        _write_json_string(text);
    }
}

void ExportWriter::number_value(std::int64_t number) {
    if (_next_value()) _write_number(number);
}

void ExportWriter::flag_value(bool flag) {
    if (_next_value()) buffer_ += flag ? "true" : "false";
}

void ExportWriter::null_value() {
    // CSV: an empty field.
    if (_next_value() && format_ != ExportFormat::csv) buffer_ += "null";
}

void ExportWriter::end_row() {
    switch (format_) {
        case ExportFormat::csv:
            buffer_ += "\r\n";
            break;
        case ExportFormat::json:
            buffer_ += '}';
            break;
        case ExportFormat::jsonl:
            buffer_ += "}\n";
            break;
        case ExportFormat::md:
            return;
    }
    ++rows_;
    _drain_if_full();
}

void ExportWriter::write_markdown_item(const std::string& day, const std::string& item) {
    if (format_ != ExportFormat::md) return;
    // Only the previous item's day is compared, so items must come grouped by day: Monday,
    // Tuesday, Monday would give Monday two headings. The test of rows_ gives the first item a
    // heading even when its day is empty.
    if (rows_ == 0 || day != day_) {
        buffer_ += "\n## ";
        buffer_ += markdown_text(day);
        buffer_ += "\n\n";
        day_ = day;
    }
    buffer_ += "- ";
    // Unlike the day, the item goes in as it is, so its markup survives; callers escape plain text
    // with markdown_text() beforehand.
    buffer_ += item;
    buffer_ += '\n';
    ++rows_;
    _drain_if_full();
}

void ExportWriter::finish() {
    // Without rows begin_row() never opened the array, so both brackets are written here.
    if (format_ == ExportFormat::json) buffer_ += rows_ == 0 ? "[]\n" : "\n]\n";
    if (format_ == ExportFormat::md && rows_ == 0) buffer_ += "\nNothing in this range.\n";
    _drain();
    out_.flush();
}

void ExportWriter::_drain_if_full() {
    if (buffer_.size() >= BUFFER_BYTES) _drain();
}

void ExportWriter::_drain() {
    if (buffer_.empty()) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void ExportWriter::_write_number(std::int64_t number) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room. to_chars writes no terminating null, hence the append up to `end`.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    buffer_.append(digits, end);
}

// Escapes text so that it shows literally in a heading or list item. For example, "a\r\n- b"
// becomes "a", a line break, two spaces and "\- b".
std::string ExportWriter::markdown_text(const std::string& text) {
    const std::string valid = text::valid_utf8(text);
    std::string out;
    out.reserve(valid.size() + 8);
    bool line_start = true;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        // Skips the first half of a CRLF pair, which would otherwise count as two line breaks; a
        // lone carriage return still counts as one.
        if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            out += "\n  ";  // the next line stays in the list item
            line_start = true;
            continue;
        }
        // At a line's start these would begin a list or underline a heading.
        if (line_start && (c == '-' || c == '+' || c == '=')) out += '\\';
        line_start = false;
        switch (c) {
            case '\\':
            case '`':
            case '*':
            case '_':
            case '[':
            case ']':
            case '<':
            case '>':
            case '#':
            case '|':
            case '~':
            case '!':
                out += '\\';
                break;
            default:
                break;
        }
        out += c;
    }
    return out;
}

void ExportWriter::_write_csv_field(std::string_view text) {
    std::string replaced;
    const std::string_view valid = valid_text(text, replaced);
    bool special = false;
    for (const char c : valid) special = special || CSV_SPECIAL[static_cast<unsigned char>(c)];
    if (!special) {
        buffer_ += valid;
        return;
    }
    buffer_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        if (valid[i] != '"') continue;
        // Copies up to and including the quote, then starts the next run at that same quote, which
        // doubles it. For a"b the first piece is a" and the last is "b, giving a""b between the
        // outer quotes.
        buffer_.append(valid.data() + run, i + 1 - run);
        run = i;  // the quote again, doubled
    }
    buffer_.append(valid.data() + run, valid.size() - run);
    buffer_ += '"';
}

void ExportWriter::_write_json_string(std::string_view text) {
    std::string replaced;
    const std::string_view valid = valid_text(text, replaced);
    buffer_ += '"';
    // Runs without anything to escape go out in one piece.
    std::size_t run = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        // Bytes from 0x80 up pass unchanged, because JSON may hold valid UTF-8 as it is.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        buffer_.append(valid.data() + run, i - run);
        // The next run starts after the escaped byte, since the switch below writes its
        // replacement.
        run = i + 1;
        switch (c) {
            case '"':
                buffer_ += "\\\"";
                break;
            case '\\':
                buffer_ += "\\\\";
                break;
            case '\n':
                buffer_ += "\\n";
                break;
            case '\r':
                buffer_ += "\\r";
                break;
            case '\t':
                buffer_ += "\\t";
                break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                buffer_ += escaped;
            }
        }
    }
    // The rest after the last escape, or the whole text when nothing needed one.
    buffer_.append(valid.data() + run, valid.size() - run);
    buffer_ += '"';
}

}  // namespace zuxa
