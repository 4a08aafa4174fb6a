/*
 * Shared helpers for the shell tests: a guard that changes an environment variable and puts it
 * back, and functions that read a file whole, as lines, or as parsed log lines. The line reader
 * builds on the whole-file reader.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa::test {

namespace fs = std::filesystem;

// Sets or unsets one environment variable for the test's lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // from getenv. An unset variable stays nullopt, which the destructor restores by unsetting
        // it.
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "YYYY-MM-DD HH:MM:SS - LEVEL - message" -> LEVEL and message; nullopt for other lines.
inline std::optional<std::pair<std::string, std::string>> parse_line(const std::string& line) {
    // The level holds letters only, so a message may itself contain " - ": "INFO - a - b" gives
    // INFO and "a - b".
    static const std::regex RE(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - ([A-Za-z]+) - (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, RE)) return std::nullopt;
    return std::make_pair(m[1].str(), m[2].str());
}

}  // namespace zuxa::test
