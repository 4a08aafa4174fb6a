/*
 * Keeps the phrase list and the replacement rules in step with their files. Each use asks
 * _changed_content whether the file differs from the last look; if so the content is parsed, its
 * bad lines reported and the cached result replaced, else the cache serves. Each list has its own
 * mutex, so reading one does not hold up the other.
 */
#include "speech/vocabulary.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "shell/file_logger.h"
#include "shell/utf8_path.h"
#include "speech/phrase_list.h"

namespace zuxa {

namespace fs = std::filesystem;

Vocabulary::Files Vocabulary::Files::beside(const fs::path& settings_file) {
    const fs::path dir = settings_file.parent_path();
    return {dir / "phrases.txt", dir / "replacements.txt"};
}

Vocabulary::Vocabulary(Files files, Reporter report) : report_(std::move(report)) {
    phrases_file_.path = std::move(files.phrases);
    replacements_file_.path = std::move(files.replacements);
}

std::vector<std::string> Vocabulary::phrases() {
    // Held through reading, parsing and reporting, so the reporter must not call back into the
    // same list: the mutex is not recursive.
    std::lock_guard lock(phrases_mutex_);
    if (auto content = _changed_content(phrases_file_)) {
        PhraseList list = PhraseList::parse(*content);
        _report_problems(phrases_file_, list.problems);
        phrases_ = std::move(list.phrases);
        // Without a stamp there was no usable file: the list has just been emptied, and there is
        // no load to log.
        if (phrases_file_.stamp) {
            log("Vocabulary: " + std::to_string(phrases_.size()) + " phrases from " +
                    path_to_utf8(phrases_file_.path),
                "INFO");
        }
    }
    return phrases_;
}

std::string Vocabulary::apply_replacements(std::string_view text) {
    std::lock_guard lock(replacements_mutex_);
    if (auto content = _changed_content(replacements_file_)) {
        ReplacementRules::Parsed parsed = ReplacementRules::parse(*content);
        _report_problems(replacements_file_, parsed.problems);
        rules_ = std::move(parsed.rules);
        if (replacements_file_.stamp) {
            log("Vocabulary: " + std::to_string(rules_.size()) + " replacements from " +
                    path_to_utf8(replacements_file_.path),
                "INFO");
        }
    }
    return rules_.apply(text);
}

void Vocabulary::refresh() {
    (void)phrases();
    (void)apply_replacements({});
}

std::optional<std::string> Vocabulary::_changed_content(Watched& file) {
    // An empty path is never looked up, so its list stays empty.
    if (file.path.empty()) return std::nullopt;
    std::optional<Stamp> stamp;
    std::error_code error;
    if (fs::is_regular_file(file.path, error)) {
        Stamp s;
        s.written = fs::last_write_time(file.path, error);
        if (!error) s.size = fs::file_size(file.path, error);
        // Time and size must both be known; if either query fails, the file counts as missing.
        if (!error) stamp = s;
    }
    // The read flag makes the first look always count as a change, even when the file is missing
    // and both stamps are empty.
    if (file.read && stamp == file.stamp) return std::nullopt;
    file.read = true;
    // Stored before the file is opened, so an unreadable file is reported once and tried again
    // only when its time or size changes.
    file.stamp = stamp;
    if (!stamp) return std::string();
    std::ifstream in(file.path, std::ios::binary);
    std::string content;
    if (in.is_open())
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        _report("Vocabulary: " + path_to_utf8(file.path) + " cannot be read");
        return std::string();
    }
    return content;
}

void Vocabulary::_report_problems(const Watched& file,
                                  const std::vector<vocabulary::LineProblem>& problems) {
    const std::string name = path_to_utf8(file.path.filename());
    for (const auto& problem : problems) {
        _report("Vocabulary: " + name + " line " + std::to_string(problem.number) +
                " skipped: " + problem.reason);
    }
}

void Vocabulary::_report(const std::string& line) noexcept {
    // Called from the speech-service and callback threads, where nothing may escape.
    try {
        if (report_) report_(line);
    } catch (const std::exception& error) {
        log_exception(error, "vocabulary report");
    } catch (...) {
    }
}

}  // namespace zuxa
