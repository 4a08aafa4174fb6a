/*
 * Makes a uniquely named folder for one object, offers small file helpers inside it, and removes
 * the whole tree on destruction.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zuxa::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // Tests of several programs run at once: a random name, made only if nobody has it yet.
    static std::atomic<unsigned> made{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("zuxa-test-" + std::to_string(random()) + "-" +
                                         std::to_string(random()) + "-" + std::to_string(++made));
        // Creation itself is the test for a free name: it returns false for an existing folder, so
        // two programs cannot both claim one. Other errors throw.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no fresh temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Entries cannot be removed from a folder without write permission. The error codes keep the
    // destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
    return (path_ / name).string();
}

std::string TempDir::write(const std::string& name, const std::string& content,
                           bool executable) const {
    const fs::path target = path_ / name;
    {
        // The inner scope closes the stream first; Linux refuses to execute a file still open for
        // writing.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << content;
    }
    if (executable) {
        using p = fs::perms;
        fs::permissions(
            target, p::owner_all | p::group_read | p::group_exec | p::others_read | p::others_exec);
    }
    return target.string();
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace zuxa::test
