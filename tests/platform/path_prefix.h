#pragma once

#include <string>

namespace zuxa::test {

// Puts a folder in front of PATH (or in its place) for the life of the object.
class PathPrefix {
  public:
    explicit PathPrefix(const std::string& folder, bool replace = false);
    ~PathPrefix();
    PathPrefix(const PathPrefix&) = delete;
    PathPrefix& operator=(const PathPrefix&) = delete;

  private:
    std::string old_;
};

}  // namespace zuxa::test
