#include "export/export_writer.h"

#include <cstdio>
#include <utility>

#include "text/utf8.h"

namespace zuxa {

ExportWriter::ExportWriter(std::ostream& out, ExportFormat format, std::vector<std::string> columns,
                           std::string title)
    : out_(out), format_(format), columns_(std::move(columns)), title_(std::move(title)) {
    if (format_ == ExportFormat::csv) {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) out_ << ',';
            _write_csv_field(columns_[i]);
        }
        out_ << "\r\n";
    } else if (format_ == ExportFormat::md) {
        out_ << "# " << markdown_text(title_) << "\n";
    }
}

void ExportWriter::write_row(const std::vector<ExportValue>& values) {
    switch (format_) {
        case ExportFormat::csv:
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (i > 0) out_ << ',';
                const ExportValue& v = values[i];
                if (const auto* text = std::get_if<std::string>(&v)) {
                    _write_csv_field(*text);
                } else if (const auto* number = std::get_if<std::int64_t>(&v)) {
                    out_ << *number;
                } else if (const auto* flag = std::get_if<bool>(&v)) {
                    out_ << (*flag ? "true" : "false");
                }  // null: an empty field
            }
            out_ << "\r\n";
            break;
        case ExportFormat::json:
        case ExportFormat::jsonl:
            if (format_ == ExportFormat::json) out_ << (rows_ == 0 ? "[\n" : ",\n");
            out_ << '{';
            for (std::size_t i = 0; i < values.size() && i < columns_.size(); ++i) {
                if (i > 0) out_ << ',';
                _write_json_string(columns_[i]);
                out_ << ':';
                _write_json_value(values[i]);
            }
            out_ << '}';
            if (format_ == ExportFormat::jsonl) out_ << '\n';
            break;
        case ExportFormat::md:
            return;  // Markdown rows come through write_markdown_item
    }
    ++rows_;
}

void ExportWriter::write_markdown_item(const std::string& day, const std::string& item) {
    if (format_ != ExportFormat::md) return;
    if (rows_ == 0 || day != day_) {
        out_ << "\n## " << markdown_text(day) << "\n\n";
        day_ = day;
    }
    out_ << "- " << item << "\n";
    ++rows_;
}

void ExportWriter::finish() {
    if (format_ == ExportFormat::json) out_ << (rows_ == 0 ? "[]\n" : "\n]\n");
    if (format_ == ExportFormat::md && rows_ == 0) out_ << "\nNothing in this range.\n";
    out_.flush();
}

std::string ExportWriter::markdown_text(const std::string& text) {
    const std::string valid = text::valid_utf8(text);
    std::string out;
    out.reserve(valid.size() + 8);
    bool line_start = true;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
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

void ExportWriter::_write_csv_field(const std::string& text) {
    const std::string valid = text::valid_utf8(text);
    if (valid.find_first_of(",\"\r\n") == std::string::npos) {
        out_ << valid;
        return;
    }
    out_ << '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        if (valid[i] != '"') continue;
        out_.write(valid.data() + run, static_cast<std::streamsize>(i + 1 - run));
        run = i;  // the quote again, doubled
    }
    out_.write(valid.data() + run, static_cast<std::streamsize>(valid.size() - run));
    out_ << '"';
}

void ExportWriter::_write_json_string(const std::string& text) {
    const std::string valid = text::valid_utf8(text);
    out_ << '"';
    // Runs without anything to escape go out in one piece.
    std::size_t run = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.write(valid.data() + run, static_cast<std::streamsize>(i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out_ << "\\\"";
                break;
            case '\\':
                out_ << "\\\\";
                break;
            case '\n':
                out_ << "\\n";
                break;
            case '\r':
                out_ << "\\r";
                break;
            case '\t':
                out_ << "\\t";
                break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out_ << buf;
            }
        }
    }
    out_.write(valid.data() + run, static_cast<std::streamsize>(valid.size() - run));
    out_ << '"';
}

void ExportWriter::_write_json_value(const ExportValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        _write_json_string(*text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        out_ << *number;
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        out_ << (*flag ? "true" : "false");
    } else {
        out_ << "null";
    }
}

}  // namespace zuxa
