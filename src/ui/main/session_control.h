#pragma once

#include <memory>

namespace zuxa {

class Database;

// What the main window needs of the dictation session. Start-up adapts the real session to it;
// widget tests use a fake.
class SessionControl {
  public:
    virtual ~SessionControl() = default;
    virtual bool running() const = 0;
    virtual bool writing_enabled() const = 0;
    virtual void set_writing_enabled(bool enabled) = 0;
    // Throws with the reason when listening cannot start.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The program's one store (may be null in tests).
    virtual std::shared_ptr<Database> database() const = 0;
};

}  // namespace zuxa
