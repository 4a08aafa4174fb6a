#pragma once

#include <functional>
#include <memory>
#include <string>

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
    // Called from any thread when the service cancels recognition while listening (the session
    // goes on listening until stopped), with what the user can do about it ("check the
    // network, then press Stop, then Start"). Empty: no handler.
    virtual void set_cancel_handler(std::function<void(const std::string& remedy)> handler) {
        (void)handler;
    }
    // Called from any thread while listening: true when the connection to the service was lost
    // and waits to be taken up again, false once it works again. Empty: no handler.
    virtual void set_reconnect_handler(std::function<void(bool retrying)> handler) {
        (void)handler;
    }
    // Off the record (false): dictation is typed but not stored.
    virtual bool on_record() const { return true; }
    virtual void set_on_record(bool on) { (void)on; }
    // Called from any thread when storing is switched, also by voice. Empty: no handler.
    virtual void set_record_handler(std::function<void(bool)> handler) { (void)handler; }
    // The program's one store (may be null in tests).
    virtual std::shared_ptr<Database> database() const = 0;
};

}  // namespace zuxa
