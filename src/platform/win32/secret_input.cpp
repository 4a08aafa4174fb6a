/*
 * Reads one line as UTF-8, without showing it when standard input is a console. Input from a pipe
 * or file is read as a plain line with no prompt. On a console the echo is turned off for the read
 * and the earlier mode is put back afterwards. The result is nullopt when nothing could be read,
 * while an empty line gives an empty string.
 */
#include "platform/secret_input.h"

#include <windows.h>

#include <iostream>

namespace zuxa::platform {
namespace {

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // Called twice: first for the size, then to fill the text. The length is passed explicitly, so
    // no terminating null is counted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

// Opens the console itself, so the prompt shows even when standard output is redirected.
void write_console(const std::wstring& text) {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);
}

std::wstring to_wide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    }
    return out;
}

}  // namespace

std::optional<std::string> read_secret_line(const std::string& prompt) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a handle that is no console, which is how a pipe or file is
    // recognised.
    if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        std::string line;
        // A last line without a line break still counts.
        if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    write_console(to_wide(prompt));
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                           ENABLE_PROCESSED_INPUT);
    // The console gives UTF-16; reading it wide keeps every character of the key.
    std::wstring line;
    bool got = false;
    wchar_t buffer[256];
    DWORD count = 0;
    // A line longer than the buffer arrives in several reads, so it goes on until the line feed.
    while (ReadConsoleW(in, buffer, 256, &count, nullptr) && count > 0) {
        got = true;
        line.append(buffer, count);
        if (line.find(L'\n') != std::wstring::npos) break;
    }
    SetConsoleMode(in, mode);
    // With the echo off, the user's Enter did not move the cursor to a new line either.
    write_console(L"\r\n");
    if (!got) return std::nullopt;
    // Cuts off the carriage return and line feed that Enter adds.
    if (const auto end = line.find_first_of(L"\r\n"); end != std::wstring::npos) line.resize(end);
    return to_utf8(line);
}

}  // namespace zuxa::platform
