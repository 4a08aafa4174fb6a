#include "platform/powershell_clipboard.h"

#include <stdexcept>
#include <string>

namespace zuxa::platform {

// PowerShell writes to a pipe in the console's code page unless told otherwise; UTF-8 without a
// byte-order mark keeps every character and adds nothing.
const char* const PowerShellClipboard::GET_COMMAND =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; Get-Clipboard -Raw";
// Set-Clipboard refuses an empty value, so an empty text clears the clipboard instead.
const char* const PowerShellClipboard::SET_COMMAND =
    "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "$t = [Console]::In.ReadToEnd(); "
    "if ($t.Length -eq 0) { Add-Type -AssemblyName System.Windows.Forms; "
    "[System.Windows.Forms.Clipboard]::Clear() } else { Set-Clipboard -Value $t }";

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
    if (result.exit_code != 0) return {};
    // The host ends the output with its own line break; written back, it would grow the text.
    std::string& text = result.stdout_text;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.resize(text.size() - 2);
    return text;
}

void PowerShellClipboard::_set_clipboard_text(const std::string& text) {
    const ProcessResult result = _powershell(SET_COMMAND, text);
    // A clipboard left holding the selection must be said, not taken as put back.
    if (result.exit_code != 0)
        throw std::runtime_error("PowerShell could not set the clipboard (exit status " +
                                 std::to_string(result.exit_code) + ")");
}

}  // namespace zuxa::platform
