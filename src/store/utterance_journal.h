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

    // The entries in file order; a missing file has none. A line that cannot be read (one with
    // a time that is not in the stored form, or the last one when a crash cut it short before
    // its line break) is skipped and counted in `skipped`. A file that is there but cannot be
    // read (no permission, not a regular file: a FIFO would hold the reader) gives no entries
    // and its reason in `error`.
    std::vector<PendingUtterance> load(std::size_t* skipped = nullptr,
                                       std::string* error = nullptr) const;
    // False with the reason in `error` when the line could not be written whole, or when the
    // path holds something else than a regular file.
    bool append(const PendingUtterance& utterance, std::string* error) const;
    // Replaces the file's content at once (a new file renamed over the old); an empty list
    // removes the file. Refused, like append, for anything else than a regular file.
    bool rewrite(const std::vector<PendingUtterance>& utterances, std::string* error) const;

    // One entry as its line (no line break) and back.
    static std::string encode(const PendingUtterance& utterance);
    static bool decode(const std::string& line, PendingUtterance& out);

  private:
    std::filesystem::path path_;
};

}  // namespace zuxa
