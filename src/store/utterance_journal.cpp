#include "store/utterance_journal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace zuxa {
namespace fs = std::filesystem;

namespace {

// Fields are separated by tabs; a null application text is "\N".
constexpr const char* NULL_FIELD = "\\N";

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

std::string system_reason() {
    return errno != 0 ? std::strerror(errno) : "unknown failure";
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
    if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos) {
        return false;
    }
    PendingUtterance u;
    if (!unescaped(line.substr(0, first), u.timestamp) || u.timestamp.empty()) return false;
    const std::string apps = line.substr(first + 1, second - first - 1);
    if (apps != NULL_FIELD) {
        std::string text;
        if (!unescaped(apps, text)) return false;
        u.application_text = std::move(text);
    }
    if (!unescaped(line.substr(second + 1), u.speech_text) || u.speech_text.empty()) return false;
    out = std::move(u);
    return true;
}

std::vector<PendingUtterance> UtteranceJournal::load(std::size_t* skipped) const {
    std::vector<PendingUtterance> entries;
    std::size_t bad = 0;
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        PendingUtterance u;
        if (decode(line, u)) {
            entries.push_back(std::move(u));
        } else {
            ++bad;
        }
    }
    if (skipped) *skipped = bad;
    return entries;
}

bool UtteranceJournal::append(const PendingUtterance& utterance, std::string* error) const {
    // A line cut short by a crash is skipped when read; the next one must not be glued to it.
    bool fresh_line = false;
    {
        std::ifstream in(path_, std::ios::binary | std::ios::ate);
        if (in && in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            fresh_line = in.get() != '\n';
        }
    }
    errno = 0;
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    if (out) {
        if (fresh_line) out << '\n';
        out << encode(utterance) << '\n';
        out.flush();
    }
    if (out) return true;
    if (error) *error = "cannot write " + path_.string() + ": " + system_reason();
    return false;
}

bool UtteranceJournal::rewrite(const std::vector<PendingUtterance>& utterances,
                               std::string* error) const {
    std::error_code ec;
    if (utterances.empty()) {
        fs::remove(path_, ec);
        if (!ec) return true;
        if (error) *error = "cannot remove " + path_.string() + ": " + ec.message();
        return false;
    }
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
