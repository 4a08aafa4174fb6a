/*
 * Deletes a setting by filtering the file's text line by line and swapping the result in through a
 * temporary file. Lines are interpreted by the same rules that the settings loader uses
 * (byte-order mark, trimming, comments, [General]), so a key the loader finds is also found here;
 * a change to one parser needs the same change in the other.
 */
#include "shell/settings_file_edit.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "text/ascii.h"

namespace zuxa {
namespace fs = std::filesystem;

namespace {

using text::trim;

constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";

}  // namespace

bool remove_setting_from_file(const fs::path& given, const std::string& section,
                              const std::string& key, std::string& error) {
    // A linked settings file is changed where it really lies; the link stays.
    std::error_code link_ec;
    // If the link's target cannot be resolved, canonical gives an empty path and the open below
    // fails, so nothing is touched.
    const fs::path file = fs::is_symlink(given, link_ec) ? fs::canonical(given, link_ec) : given;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Closed before the rename, since Windows does not replace a file that is still open this way.
    in.close();

    // Lines keep their own ends, so CRLF files stay CRLF.
    std::string kept;
    std::string current;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // `end` is one past the line break, or the end of the text for a last line without one:
        // "a=1\nb=2" splits into [0,4) and [4,7).
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string raw = text.substr(start, end - start);
        // Only this copy is stripped and trimmed for matching; `raw` is what gets written back.
        std::string line = raw;
        if (start == 0 && line.rfind(UTF8_BOM, 0) == 0) line = line.substr(3);
        line = trim(line);
        bool drop = false;
        if (!line.empty() && line[0] != ';' && line[0] != '#') {
            if (line.front() == '[' && line.back() == ']') {
                current = trim(line.substr(1, line.size() - 2));
                // Keys under [General] are therefore addressed with an empty `section`; passing
                // "General" matches nothing.
                if (current == "General") current.clear();
            } else if (const auto eq = line.find('='); eq != std::string::npos) {
                drop = current == section && trim(line.substr(0, eq)) == key;
            }
        }
        if (drop && start == 0 && raw.rfind(UTF8_BOM, 0) == 0) {
            kept += UTF8_BOM;  // the mark belongs to the file, not to the line
        } else if (!drop) {
            kept += raw;
        }
        start = end;
    }

    std::error_code ec;
    const fs::perms perms = fs::status(file, ec).permissions();
    std::random_device rd;
    // In the same directory, so that the rename stays within one file system and can replace the
    // file in a single step.
    const fs::path temp =
        file.parent_path() / (file.filename().string() + ".tmp-" + std::to_string(rd()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Readable by the owner only until the permissions are copied.
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
        out << kept;
        out.flush();
        // Also catches a failed open, because writes to a failed stream leave it failed.
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            error = "cannot write beside " + file.string();
            return false;
        }
    }
    if (perms != fs::perms::unknown) fs::permissions(temp, perms, ec);
    // rename clears `ec` on success, so the test below sees only its result, not that of the
    // permission calls.
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "cannot replace " + file.string();
        return false;
    }
    return true;
}

}  // namespace zuxa
