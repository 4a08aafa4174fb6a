#pragma once

#include <string>

#include "platform/clipboard.h"
#include "platform/process_runner.h"

namespace zuxa::platform {

// The Windows clipboard through PowerShell. The text to set travels on standard input, never on
// the command line, so nothing in it can change what PowerShell runs.
class PowerShellClipboard : public Clipboard {
  public:
    explicit PowerShellClipboard(std::string program = "powershell");

    std::string get_text() override { return _get_clipboard_text(); }
    void set_text(const std::string& text) override { _set_clipboard_text(text); }

    // Runs `program -NoProfile -Command command` to its end; throws std::runtime_error when
    // PowerShell cannot be started.
    ProcessResult _powershell(const std::string& command,
                              const std::optional<std::string>& stdin_text = std::nullopt);
    // The clipboard's text without the line break the host adds after it, or "" when
    // PowerShell reports a failure.
    std::string _get_clipboard_text();
    void _set_clipboard_text(const std::string& text);

    static const char* const GET_COMMAND;
    static const char* const SET_COMMAND;

  private:
    std::string program_;
};

}  // namespace zuxa::platform
