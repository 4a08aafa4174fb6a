#pragma once

#include <stdexcept>
#include <string>

namespace zuxa::ai {

// A failed chat-completions request. The text says what happened and never holds the key.
class ChatError : public std::runtime_error {
  public:
    enum class Kind { Http, Transport, BadAnswer, Cancelled, Setup };

    ChatError(Kind kind, const std::string& message, int status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}

    Kind kind() const { return kind_; }
    // The HTTP status for Kind::Http, else 0.
    int status() const { return status_; }

  private:
    Kind kind_;
    int status_;
};

}  // namespace zuxa::ai
