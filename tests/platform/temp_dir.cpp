/*
 * Gives tests a scratch folder and a changed PATH, each set up by a constructor and undone by the
 * destructor, so cleanup also follows an early return.
 */
#include "platform/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zuxa::test {

TempDir::TempDir() {
    std::string pattern = "/tmp/zuxa-platform-test.XXXXXX";
    // mkdtemp writes the name it chose over the X's in pattern, which is why path_ is taken only
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content,
                           bool executable) const {
    const std::string file = path_ + "/" + name;
    {
        // The inner block closes the stream, so the content is written out before the file is made
        // executable or its path returned.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    if (executable) ::chmod(file.c_str(), 0755);
    return file;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

PathPrefix::PathPrefix(const std::string& folder, bool replace) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    const std::string value = replace ? folder : folder + ":" + old_;
    ::setenv("PATH", value.c_str(), 1);
}

PathPrefix::~PathPrefix() {
    ::setenv("PATH", old_.c_str(), 1);
}

}  // namespace zuxa::test
