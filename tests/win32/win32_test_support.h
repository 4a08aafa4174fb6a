#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa::test {

// wait_until, dispatching this thread's window messages between polls: the windows of the
// test's thread answer only then.
bool pump_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = WAIT_LIMIT);

// Dispatches this thread's pending window messages for `duration`.
void pump_messages(std::chrono::milliseconds duration);

// The folder of the test program, where the helper programs are built.
std::filesystem::path program_folder();
// win32_helper.exe beside the test program.
std::wstring helper_program();

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// A key or a character a control received, with the modifiers held when it came.
struct Stroke {
    int code = 0;  // the virtual key, or the UTF-16 unit of a character
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

// A top-level window of this thread with a multi-line EDIT control filling it. Once the
// constructor returns, the window is in the foreground and the control has the focus.
class EditWindow {
  public:
    // `title` names the window on the X side too; give each window of a test its own.
    explicit EditWindow(const std::wstring& title = L"zuxa typing target");
    ~EditWindow();
    EditWindow(const EditWindow&) = delete;
    EditWindow& operator=(const EditWindow&) = delete;

    HWND window() const { return window_; }
    HWND edit() const { return edit_; }
    // The control's text in UTF-8 (its line breaks are CRLF).
    std::string text() const;
    // Waits until the control holds at least as many characters as `expected`, then returns
    // its text.
    std::string wait_for_text(const std::string& expected) const;
    // Wheel deltas and WM_KEYDOWN virtual keys the control received.
    const std::vector<int>& wheel_deltas() const;
    std::vector<int> key_downs() const;
    // The same keys with the modifiers held then, and the characters (WM_CHAR, WM_SYSCHAR).
    const std::vector<Stroke>& key_strokes() const;
    const std::vector<Stroke>& char_strokes() const;
    // Brings the window to the front (also on the X side) and gives the control the focus.
    bool focus() const;

  private:
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

// Another process, started from a command line without waiting; ended when the object goes.
class ChildProcess {
  public:
    explicit ChildProcess(const std::wstring& command_line);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    DWORD pid() const { return info_.dwProcessId; }
    // nullopt while it runs.
    std::optional<DWORD> exit_code() const;

  private:
    PROCESS_INFORMATION info_{};
};

// Runs a program of the host system (a Linux program: Wine starts it natively) to its end and
// returns its exit status; -1 when it could not be started.
int run_host_program(const std::vector<std::string>& argv);

// True while the process with this id runs.
bool process_alive(DWORD pid);

}  // namespace zuxa::test
