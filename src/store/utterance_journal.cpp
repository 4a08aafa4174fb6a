/*
 * Keeps utterances in a text file, one per line, as three escaped fields: time, application text
 * and speech. Escaping removes tabs and line breaks from the fields, so a raw tab separates fields
 * and a raw line break ends an entry. load() accepts only lines that decode() finds whole,
 * append() adds one line at the end, and rewrite() swaps in a complete new file. All three check
 * the kind of file before opening it, and report failures through the result and an optional error
 * text. There is no locking here, so callers must not write at the same time.
 */
#include "store/utterance_journal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace zuxa {
namespace fs = std::filesystem;

namespace {

// Fields are separated by tabs; a null application text is "\N".
constexpr const char* NULL_FIELD = "\\N";

// Doubling the backslash also keeps a real application text of \N apart from the null marker: it
// is written as \\N.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool unescaped(const std::string& field, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A backslash at the end has lost its partner, so the field is refused, as is an unknown
        // escape.
        if (++i == field.size()) return false;
        switch (field[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

// Reads errno, so callers set it to 0 before the stream work; otherwise the reason of an older
// failure could be shown.
std::string system_reason() {
    return errno != 0 ? std::strerror(errno) : "unknown failure";
}

bool digits(const std::string& text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Only for places that digits() has accepted, because std::stoi throws on text that is not a
// number.
int number(const std::string& text, std::size_t from, std::size_t count) {
    return std::stoi(text.substr(from, count));
}

// The stored form of a local time: "YYYY-MM-DD HH:MM:SS", with ".ffffff" when the second has a
// fraction, a real calendar day and time of day.
bool is_stored_time(const std::string& text) {
    // The two lengths are those of "2024-05-01 09:30:00" (19) and the same with ".123456" after it
    // (26).
    if (text.size() != 19 && text.size() != 26) return false;
    if (!digits(text, 0, 4) || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
        !digits(text, 8, 2) || text[10] != ' ' || !digits(text, 11, 2) || text[13] != ':' ||
        !digits(text, 14, 2) || text[16] != ':' || !digits(text, 17, 2)) {
        return false;
    }
    if (text.size() == 26 && (text[19] != '.' || !digits(text, 20, 6))) return false;
    using namespace std::chrono;
    const year_month_day date{year{number(text, 0, 4)},
                              month{static_cast<unsigned>(number(text, 5, 2))},
                              day{static_cast<unsigned>(number(text, 8, 2))}};
    // The calendar check refuses days such as 2023-02-29, which pass the digit tests.
    return date.ok() && number(text, 11, 2) < 24 && number(text, 14, 2) < 60 &&
           number(text, 17, 2) < 60;
}

// Refuses a path that holds something else than a regular file (a FIFO would hold whoever
// opens it; a folder or a device is nothing to write utterances into). A missing one is fine.
bool regular_or_missing(const fs::path& path, std::string* error) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Tested before the error code, which can be set for a missing path too.
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) {
        if (error) *error = "cannot read " + path.string() + ": " + ec.message();
        return false;
    }
    if (status.type() == fs::file_type::regular) return true;
    if (error) *error = path.string() + " is not a regular file";
    return false;
}

}  // namespace

UtteranceJournal::UtteranceJournal(fs::path path) : path_(std::move(path)) {}

std::string UtteranceJournal::encode(const PendingUtterance& u) {
    return escaped(u.timestamp) + '\t' +
           (u.application_text ? escaped(*u.application_text) : NULL_FIELD) + '\t' +
           escaped(u.speech_text);
}

bool UtteranceJournal::decode(const std::string& line, PendingUtterance& out) {
    const auto first = line.find('\t');
    if (first == std::string::npos) return false;
    const auto second = line.find('\t', first + 1);
    // Exactly two tabs make an entry; a third one refuses the line, which append() relies on to
    // close a line cut short.
    if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos) {
        return false;
    }
    PendingUtterance u;
    if (!unescaped(line.substr(0, first), u.timestamp) || !is_stored_time(u.timestamp))
        return false;
    const std::string apps = line.substr(first + 1, second - first - 1);
    // Compared before unescaping, since the marker \N is not a valid escape and would be refused.
    if (apps != NULL_FIELD) {
        std::string text;
        if (!unescaped(apps, text)) return false;
        u.application_text = std::move(text);
    }
    if (!unescaped(line.substr(second + 1), u.speech_text) || u.speech_text.empty()) return false;
    // Assigned only when every field has passed, so a refused line leaves the caller's object as
    // it was.
    out = std::move(u);
    return true;
}

std::vector<PendingUtterance> UtteranceJournal::load(std::size_t* skipped,
                                                     std::string* error) const {
    std::vector<PendingUtterance> entries;
    std::size_t bad = 0;
    if (skipped) *skipped = 0;
    std::error_code ec;
    if (!regular_or_missing(path_, error) || !fs::exists(path_, ec)) return entries;
    errno = 0;
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path_.string() + ": " + system_reason();
        return entries;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Only a line break makes a line whole: text before the end of the file without one
        // was being written when the program ended.
        PendingUtterance u;
        // Reaching the end of the file before a line break sets eof, so such a last line counts as
        // bad even if it would decode.
        if (!in.eof() && decode(line, u)) {
            entries.push_back(std::move(u));
        } else {
            ++bad;
        }
    }
    // The loop also ends by a failed read at the normal end of the file; only bad() tells a real
    // read error. Entries read up to then are dropped, so the caller never takes part of the file
    // for the whole.
    if (in.bad()) {
        if (error) *error = "cannot read " + path_.string() + ": " + system_reason();
        return {};
    }
    if (skipped) *skipped = bad;
    return entries;
}

bool UtteranceJournal::append(const PendingUtterance& utterance, std::string* error) const {
    if (!regular_or_missing(path_, error)) return false;
    // A line cut short by a crash is skipped when read, and must stay so once a line break
    // follows it: a tab closes it, and no whole line ends in one (its text is never empty) or
    // has more than two.
    bool cut_short = false;
    {
        std::ifstream in(path_, std::ios::binary | std::ios::ate);
        if (in && in.tellg() > 0) {
            // Only the last byte is looked at. A missing or empty file has no line to close.
            in.seekg(-1, std::ios::end);
            cut_short = in.get() != '\n';
        }
    }
    errno = 0;
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    if (out) {
        // A line cut after the application text now has two tabs and an empty speech text; one cut
        // inside the speech gets a third tab. decode() refuses both, and the new entry starts on a
        // line of its own.
        if (cut_short) out << "\t\n";
        out << encode(utterance) << '\n';
        // Flushing brings out write errors held back by the buffer before the stream is tested.
        out.flush();
    }
    if (out) return true;
    if (error) *error = "cannot write " + path_.string() + ": " + system_reason();
    return false;
}

bool UtteranceJournal::rewrite(const std::vector<PendingUtterance>& utterances,
                               std::string* error) const {
    if (!regular_or_missing(path_, error)) return false;
    std::error_code ec;
    if (utterances.empty()) {
        // Removing a file that does not exist sets no error, so clearing an absent journal
        // succeeds.
        fs::remove(path_, ec);
        if (!ec) return true;
        if (error) *error = "cannot remove " + path_.string() + ": " + ec.message();
        return false;
    }
    // The new file lies in the same folder, so the rename stays within one file system. Until then
    // the old journal is untouched, and a failed write costs only the new file.
    fs::path fresh = path_;
    fresh += ".new";
    {
        errno = 0;
        std::ofstream out(fresh, std::ios::trunc | std::ios::binary);
        for (const auto& u : utterances) out << encode(u) << '\n';
        out.flush();
        if (!out) {
            if (error) *error = "cannot write " + fresh.string() + ": " + system_reason();
            out.close();
            fs::remove(fresh, ec);
            return false;
        }
    }
    fs::rename(fresh, path_, ec);
    if (!ec) return true;
    if (error) *error = "cannot replace " + path_.string() + ": " + ec.message();
    fs::remove(fresh, ec);
    return false;
}

}  // namespace zuxa
