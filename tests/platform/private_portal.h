#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/wayland/portal_remote_desktop_synthesizer.h"
#include "support/temp_dir.h"

struct DBusConnection;

namespace zuxa::test {

// A private session bus with the desktop portal on it: the installed xdg-desktop-portal over
// fake_remote_desktop_portal as its RemoteDesktop back end, or (`version2`) that program standing
// in for a portal that keeps grants. `fake_options` go to the fake. Nothing is activated on that
// bus. Throws when a piece does not come up; ends everything it started by process id.
class PrivatePortal {
  public:
    // Among `fake_options`: the installed portal alone, with no back end for RemoteDesktop.
    static constexpr const char* WITHOUT_REMOTE_DESKTOP = "--without-remote-desktop";

    explicit PrivatePortal(const std::vector<std::string>& fake_options, bool version2 = false);
    ~PrivatePortal();
    PrivatePortal(const PrivatePortal&) = delete;
    PrivatePortal& operator=(const PrivatePortal&) = delete;

    const std::string& address() const { return address_; }
    // Among `fake_options`: the dialog stays open until answer_dialog().
    static constexpr const char* ANSWER_LATER = "--answer-later";
    // The user allows what the open dialog asks.
    void answer_dialog();
    // Starts the portal again after it went away (the back end stays as it was).
    void restart();
    // Typing through this portal, the grant kept in token_file().
    platform::PortalTypingOptions options() const;
    std::filesystem::path token_file() const;
    // The fake's record: every line, and the key and wheel lines alone.
    std::vector<std::string> record() const;
    std::vector<std::string> keys() const;

  private:
    void _start(const std::vector<std::string>& fake_options, bool version2);
    void _stop();
    bool _owned(const char* name);
    std::string _record_file() const { return dir_.file("record"); }

    TempDir dir_;
    std::vector<std::string> fake_args_;
    bool version2_ = false;
    std::string address_;
    std::map<std::string, std::string> env_;
    DBusConnection* watch_ = nullptr;
    pid_t bus_pid_ = -1;
    pid_t fake_pid_ = -1;
    pid_t frontend_pid_ = -1;
};

}  // namespace zuxa::test
