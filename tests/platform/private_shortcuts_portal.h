#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zuxa::test {

// A private session bus with the real xdg-desktop-portal frontend on it, whose GlobalShortcuts
// are served by the test's own desktop back end (fake_shortcuts_portal), found through a .portal
// file and XDG_CURRENT_DESKTOP as the frontend reads them. Nothing on the bus is started by
// activation. Every process is ended by its id when the object goes.
class PrivateShortcutsPortal {
  public:
    enum class Parts {
        portal,    // the frontend with the fake back end behind it
        frontend,  // the frontend alone: no desktop back end offers GlobalShortcuts
        bus,       // the bus alone: no portal at all
    };

    explicit PrivateShortcutsPortal(Parts parts = Parts::portal);
    ~PrivateShortcutsPortal();
    PrivateShortcutsPortal(const PrivateShortcutsPortal&) = delete;
    PrivateShortcutsPortal& operator=(const PrivateShortcutsPortal&) = delete;

    // Empty when everything asked for came up; else what failed.
    const std::string& problem() const { return problem_; }
    // DBUS_SESSION_BUS_ADDRESS of the bus.
    const std::string& address() const { return address_; }

    // The fake back end's controls (see fake_shortcuts_portal.cpp); false when the call failed.
    bool set_bind_answer(unsigned response);
    bool press(const std::string& id);
    bool release(const std::string& id);
    bool change_trigger(const std::string& id, const std::string& trigger);
    // What the back end bound, "id|description|preferred_trigger" a line; empty: nothing bound.
    std::string bound();
    // How many sessions the frontend closed at the back end.
    unsigned closed();
    // Ends the frontend, as a desktop's portal that crashes or is restarted.
    void stop_frontend();
    // Ends the bus itself, as a session that ends.
    void stop_bus();
    // What the frontend and the back end said, for failure messages.
    std::string logs() const;

    // Runs dbus-send on the bus with `args`; its status and standard output.
    struct Sent {
        int status = -1;
        std::string out;
    };
    Sent send(const std::vector<std::string>& args) const;

  private:
    TempDir root_;
    std::string address_;
    std::string problem_;
    pid_t bus_ = -1, backend_ = -1, frontend_ = -1;

    pid_t _spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& log);
    bool _has_owner(const std::string& name) const;
    Sent _control(const std::string& method, const std::vector<std::string>& args);
};

}  // namespace zuxa::test
