#include "platform/powershell_clipboard.h"

#include <stdexcept>

namespace zuxa::platform {

// PowerShell writes to a pipe in the console's code page unless told otherwise; UTF-8 without a
// byte-order mark keeps every character and adds nothing.
const char* const PowerShellClipboard::GET_COMMAND =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; Get-Clipboard -Raw";
const char* const PowerShellClipboard::SET_COMMAND =
    "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "$t = [Console]::In.ReadToEnd(); Set-Clipboard -Value $t";

PowerShellClipboard::PowerShellClipboard(std::string program) : program_(std::move(program)) {}

ProcessResult PowerShellClipboard::_powershell(const std::string& command,
                                               const std::optional<std::string>& stdin_text) {
    ProcessResult result = run_process(program_, {"-NoProfile", "-Command", command}, stdin_text);
    if (!result.started) {
        throw std::runtime_error("PowerShell could not be started: " + result.error);
    }
    return result;
}

std::string PowerShellClipboard::_get_clipboard_text() {
    ProcessResult result = _powershell(GET_COMMAND);
    return result.exit_code == 0 ? result.stdout_text : std::string();
}

void PowerShellClipboard::_set_clipboard_text(const std::string& text) {
    _powershell(SET_COMMAND, text);
}

}  // namespace zuxa::platform
