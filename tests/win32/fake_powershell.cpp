// A stand-in for powershell.exe that runs the few statements the clipboard sends, on the real
// Win32 clipboard, the way the console host treats them: the output of a bare expression is
// followed by a CRLF, text goes out (and comes in) in the console code page unless UTF-8 was asked
// for, and Set-Clipboard refuses an empty value. Anything else is an error, as an unknown
// command would be.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"

namespace {

using zuxa::text::trim;

// Takes one command, cuts it into statements and runs them in order against a Host, whose two
// flags and one variable are all that passes from one statement to the next. An encoding switch
// therefore counts only for the reads and writes that follow it. Statements are compared as exact
// text, except the if, which is known by its beginning and sends the chosen branch back through
// run(). A failure ends the process at once with exit code 1 and a message on stderr.
const char* const UTF8_OUTPUT =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false";
const char* const UTF8_INPUT =
    "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false";

// An unset t means that stdin was not read yet, an empty one that it held nothing. Set-Clipboard
// refuses both, while the if statement takes its first branch only for the empty one.
struct Host {
    bool utf8_output = false;
    bool utf8_input = false;
    std::optional<std::wstring> t;  // the script's one variable, $t
};

// Zero means that the call failed, as it does in a process without a console; the OEM code page
// then stands in.
UINT console_code_page(bool output) {
    const UINT cp = output ? GetConsoleOutputCP() : GetConsoleCP();
    return cp != 0 ? cp : GetOEMCP();
}

// The first call only measures, the second fills the buffer. The length is passed explicitly, so
// no terminator is counted. Empty text returns early because the API rejects a length of 0. As an
// example, "é" becomes the two bytes C3 A9 in UTF-8 but the single byte 82 in code page 850.
std::string encode(const std::wstring& text, UINT cp) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring decode(const std::string& bytes, UINT cp) {
    if (bytes.empty()) return {};
    const int n =
        MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

// Only one window or process can have the clipboard open at a time, so a busy one is tried 100
// times, 10 ms apart, for about a second in all.
bool open_clipboard() {
    for (int i = 0; i < 100; ++i) {
        if (OpenClipboard(nullptr)) return true;
        Sleep(10);
    }
    return false;
}

// nullopt: no text on the clipboard (Get-Clipboard gives $null).
std::optional<std::wstring> clipboard_text() {
    if (!open_clipboard()) return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Copies up to the terminating NUL, which has to happen before the unlock. The handle
            // still belongs to the clipboard and is not freed.
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// With nullopt nothing is put back after EmptyClipboard, which is how Clear() is carried out.
bool set_clipboard(const std::optional<std::wstring>& text) {
    if (!open_clipboard()) return false;
    EmptyClipboard();
    bool ok = true;
    if (text) {
        // CF_UNICODETEXT needs a terminating NUL, hence one unit more: "ab" takes 3 units, or 6
        // bytes. The clipboard requires moveable memory.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text->size() + 1) * sizeof(wchar_t));
        auto* chars = static_cast<wchar_t*>(GlobalLock(memory));
        std::copy(text->c_str(), text->c_str() + text->size() + 1, chars);
        GlobalUnlock(memory);
        // After a successful call the system owns the memory, so it must not be freed here.
        ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    CloseClipboard();
    return ok;
}

void write_out(const Host& host, const std::wstring& text) {
    const std::string bytes = encode(text, host.utf8_output ? CP_UTF8 : console_code_page(true));
    fwrite(bytes.data(), 1, bytes.size(), stdout);
}

[[noreturn]] void fail(const std::string& message) {
    fputs(message.c_str(), stderr);
    fputs("\n", stderr);
    fflush(stdout);
    exit(1);
}

// Splits at the ";" that stand outside braces.
std::vector<std::string> statements(const std::string& script) {
    std::vector<std::string> out;
    // Counts open braces, so that "a; if (x) { b; c } else { d }" gives two statements and the ";"
    // between b and c stays inside the second.
    int depth = 0;
    std::string current;
    for (char c : script) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        if (c == ';' && depth == 0) {
            out.push_back(trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // Blanks after a final ";" add no statement. An empty statement between two ";" is kept, and
    // run_statement rejects it as unknown.
    if (!trim(current).empty()) out.push_back(trim(current));
    return out;
}

void run(Host& host, const std::string& script);

void run_statement(Host& host, const std::string& statement) {
    if (statement == UTF8_OUTPUT) {
        host.utf8_output = true;
    } else if (statement == UTF8_INPUT) {
        host.utf8_input = true;
    } else if (statement == "Get-Clipboard -Raw") {
        // Without text nothing is printed at all, while an empty text still prints the CRLF.
        if (auto text = clipboard_text()) write_out(host, *text + L"\r\n");
    } else if (statement == "$t = [Console]::In.ReadToEnd()") {
        // All input is gathered before it is decoded, because a multi-byte character can be split
        // between two reads.
        std::string bytes;
        char buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, got);
        host.t = decode(bytes, host.utf8_input ? CP_UTF8 : console_code_page(false));
    } else if (statement == "Set-Clipboard -Value $t") {
        if (!host.t || host.t->empty()) {
            fail(
                "Set-Clipboard : Cannot bind argument to parameter 'Value' because it is an "
                "empty string.");
        }
        if (!set_clipboard(host.t)) fail("Set-Clipboard : the clipboard could not be opened");
    } else if (statement == "Add-Type -AssemblyName System.Windows.Forms") {
    } else if (statement == "[System.Windows.Forms.Clipboard]::Clear()") {
        if (!set_clipboard(std::nullopt)) fail("Clear : the clipboard could not be opened");
    } else if (statement.rfind("if ($t.Length -eq 0) {", 0) == 0) {
        // if ($t.Length -eq 0) { A } else { B }
        const size_t then_end = statement.find('}');
        // If then_end is npos, this search finds nothing either, and the check below catches both.
        const size_t else_start = statement.find("else {", then_end);
        if (then_end == std::string::npos || else_start == std::string::npos ||
            statement.back() != '}') {
            fail("ParserError: " + statement);
        }
        // For "if ($t.Length -eq 0) { A } else { B }" the first part starts at 22 and ends before
        // the brace at 25, giving " A ". "else {" begins at 27 and is 6 characters long, so the
        // second part starts at 33 and takes 37 - 1 - 33 = 3 characters, " B ". The first "}" ends
        // the first part, so that part cannot contain braces of its own.
        const size_t then_start = statement.find('{') + 1;
        const std::string then_part = statement.substr(then_start, then_end - then_start);
        const std::string else_part =
            statement.substr(else_start + 6, statement.size() - 1 - (else_start + 6));
        run(host, host.t && host.t->empty() ? then_part : else_part);
    } else {
        fail("The term '" + statement + "' is not recognized as the name of a cmdlet.");
    }
}

void run(Host& host, const std::string& script) {
    for (const auto& statement : statements(script)) run_statement(host, statement);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 || std::wstring(argv[1]) != L"-NoProfile" ||
        std::wstring(argv[2]) != L"-Command") {
        fail("usage: powershell -NoProfile -Command COMMAND");
    }
    const std::string script =
        zuxa::text::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[3]));
    // In text mode the C runtime would write each \n as \r\n, turning the CRLF after an expression
    // into \r\r\n, and would drop the \r of a CRLF on input. The switch must come before the first
    // read or write.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    Host host;
    run(host, script);
    fflush(stdout);
    return 0;
}
