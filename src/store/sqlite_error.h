#pragma once

#include <stdexcept>
#include <string>

namespace zuxa {

// A failed SQLite call, with the engine's own message.
class SqliteError : public std::runtime_error {
  public:
    SqliteError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

}  // namespace zuxa
