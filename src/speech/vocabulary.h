#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/replacement_rules.h"

namespace zuxa {

// The phrase list and the replacement list, each read again whenever its file changed (a
// look at its time and size per use, so an editor that saves by renaming a new file over the
// old one is noticed too). A missing file is an empty list. Lines that cannot be used are
// reported, with the file's name and the line's number, each time the file is read. Callable
// from any thread.
class Vocabulary {
  public:
    using Reporter = std::function<void(const std::string& line)>;
    struct Files {
        std::filesystem::path phrases;
        std::filesystem::path replacements;
        // phrases.txt and replacements.txt in the settings file's folder.
        static Files beside(const std::filesystem::path& settings_file);
    };

    Vocabulary(Files files, Reporter report);

    std::vector<std::string> phrases();
    std::string apply_replacements(std::string_view text);
    // Reads what changed now, so that bad lines are reported before the first phrase.
    void refresh();

  private:
    struct Stamp {
        std::filesystem::file_time_type written;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Watched {
        std::filesystem::path path;
        bool read = false;           // looked at once at least
        std::optional<Stamp> stamp;  // none: no file
    };
    // The file's content when it changed since the last look, else nothing. Reports a file
    // that is there but cannot be read (and then gives an empty content).
    std::optional<std::string> _changed_content(Watched& file);
    void _report_problems(const Watched& file,
                          const std::vector<vocabulary::LineProblem>& problems);
    void _report(const std::string& line) noexcept;

    Reporter report_;
    std::mutex phrases_mutex_;
    Watched phrases_file_;
    std::vector<std::string> phrases_;
    std::mutex replacements_mutex_;
    Watched replacements_file_;
    ReplacementRules rules_;
};

}  // namespace zuxa
