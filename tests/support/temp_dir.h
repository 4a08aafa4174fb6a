#pragma once

#include <filesystem>
#include <string>

namespace zuxa::test {

// A fresh folder in the system's temporary folder, removed with everything in it when the object
// goes (a folder the test made read-only included).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the folder.
    std::string file(const std::string& name) const;
    // Writes `content` to `name` in the folder and returns its path; `executable` makes it a
    // program to run.
    std::string write(const std::string& name, const std::string& content,
                      bool executable = false) const;
    // The content of `name` in the folder; empty when it is missing.
    std::string read(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

}  // namespace zuxa::test
