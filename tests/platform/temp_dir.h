#pragma once

#include <string>

namespace zuxa::test {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    // Writes `content` to `name` in the folder; `executable` makes it a script to run.
    std::string write(const std::string& name, const std::string& content,
                      bool executable = false) const;
    std::string read(const std::string& name) const;

  private:
    std::string path_;
};

// Puts a folder in front of PATH for the life of the object.
class PathPrefix {
  public:
    explicit PathPrefix(const std::string& folder, bool replace = false);
    ~PathPrefix();

  private:
    std::string old_;
};

}  // namespace zuxa::test
