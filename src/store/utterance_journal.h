#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "store/pending_utterance.h"

namespace zuxa {

// A small text file of utterances that wait for the database, one line each, oldest first.
// Appending writes the one line and closes the file, so a crash keeps every line written before.
class UtteranceJournal {
  public:
    explicit UtteranceJournal(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The entries in file order; a missing file has none. A line that cannot be read (a crash
    // part way through writing it) is skipped and counted in `skipped`.
    std::vector<PendingUtterance> load(std::size_t* skipped = nullptr) const;
    // False with the reason in `error` when the line could not be written whole.
    bool append(const PendingUtterance& utterance, std::string* error) const;
    // Replaces the file's content at once (a new file renamed over the old); an empty list
    // removes the file.
    bool rewrite(const std::vector<PendingUtterance>& utterances, std::string* error) const;

    // One entry as its line (no line break) and back.
    static std::string encode(const PendingUtterance& utterance);
    static bool decode(const std::string& line, PendingUtterance& out);

  private:
    std::filesystem::path path_;
};

}  // namespace zuxa
