/*
 * Lists the open applications by asking the most direct source of each system first and falling
 * back to rougher ones. Windows goes from window owners to the process list; Linux from the
 * display server to the xdotool and wmctrl commands, and from either to a list of well-known
 * names; macOS joins a script's answer with the process list. Names are collected in a set, which
 * sorts them and drops duplicates. Nothing is kept between calls: the check at construction only
 * prints warnings, and each snapshot tries its sources afresh.
 */
#include "platform/app_tracker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "platform/os_processes.h"
#include "platform/process_runner.h"
#include "platform/window_name_source.h"
#include "text/ascii.h"

namespace zuxa::platform {

using namespace std::chrono_literals;

// Entries must be in lower case and without ".exe", because a process name is stripped and lowered
// before it is looked up here.
const std::vector<std::string> AppTracker::WINDOWS_SYSTEM_PROCESSES = {
    "dwm",      "smss",     "csrss",    "lsass",     "sihost",     "audiodg",
    "conhost",  "dllhost",  "spoolsv",  "svchost",   "wininit",    "explorer",
    "services", "taskhost", "winlogon", "taskhostw", "wsmprovhost"};

// Matched as whole names in lower case: "vim" is found, "nvim" is not.
const std::vector<std::string> AppTracker::LINUX_COMMON_APPS = {
    "chrome",     "chromium",       "firefox",     "brave",     "opera",       "edge",  "code",
    "cursor",     "vscode",         "gedit",       "kate",      "nano",        "vim",   "slack",
    "discord",    "telegram",       "thunderbird", "evolution", "libreoffice", "gimp",  "inkscape",
    "terminal",   "gnome-terminal", "konsole",     "xterm",     "alacritty",   "kitty", "tilix",
    "terminator", "nautilus",       "dolphin",     "thunar",    "pcmanfm",     "nemo"};

// Matched anywhere in the lowered name, so "google-chrome" and "gnome-terminal-server" count
// although neither is in the list above.
const std::vector<std::string> AppTracker::LINUX_COMMON_FRAGMENTS = {"chrome", "firefox", "code",
                                                                     "slack", "terminal"};

const std::vector<std::string> AppTracker::MACOS_HIDDEN_PROCESSES = {
    "Dock", "Finder", "launchd", "kernel_task", "loginwindow", "WindowServer", "SystemUIServer"};

namespace {

// The ending is compared with its case: "Code.exe" gives "Code", while "CODE.EXE" stays whole.
std::string strip_exe(const std::string& name) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
        return name.substr(0, name.size() - 4);
    }
    return name;
}

std::vector<std::string> sorted(const std::set<std::string>& names) {
    // std::set<std::string> orders by char codes already (unsigned bytes via char_traits).
    return {names.begin(), names.end()};
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The whole trimmed text must be a number: "4242" followed by a line break gives 4242, while
// "12ab" and an empty text give nullopt.
std::optional<long> parse_pid(const std::string& text) {
    const std::string t = text::trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return value;
}

// Anything but a clean exit of `which` within two seconds counts as not found, including `which`
// itself failing to start.
bool tool_found(const std::string& tool) {
    const ProcessResult r = run_process("which", {tool}, std::nullopt, 2000ms);
    return r.started && !r.timed_out && r.exit_code == 0;
}

}  // namespace

std::string AppTracker::current_os_type_name() {
    return current_os_type();
}

AppTracker::AppTracker(std::string os, LinuxSource source)
    : os_type(std::move(os)), linux_source(source) {
    _check_tools();
}

void AppTracker::_check_tools() {
    try {
        if (os_type == "linux") {
            // The tools are only the way round when the display server cannot be asked directly.
            const bool native_works = linux_source == LinuxSource::native_first &&
                                      process_information_available() &&
                                      window_name_source().window_names().has_value();
            // Either tool alone is enough to stay quiet, and no `which` is started when the native
            // way works.
            if (!native_works && !tool_found("xdotool") && !tool_found("wmctrl")) {
                std::cerr << "Warning: xdotool or wmctrl not found. Active app detection may not "
                             "work on Linux."
                          << std::endl;
            }
        } else if (os_type == "windows") {
            // Only an absent result warns; an empty list means that the functions work and no
            // window is visible.
            if (!visible_window_process_names()) {
                std::cerr << "Warning: Win32 window functions (EnumWindows, IsWindowVisible, "
                             "GetWindowThreadProcessId) are not available. Active app detection "
                             "may not work on Windows."
                          << std::endl;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "Error detecting open applications: " << e.what() << std::endl;
    }
}

// The outer guard of every variant: whatever one of them throws ends here as a console line and an
// empty list, so callers need no handler.
std::vector<std::string> AppTracker::get_all_open_applications() {
    try {
        if (os_type == "windows") return _get_windows_apps();
        if (os_type == "linux") return _get_linux_apps();
        if (os_type == "darwin") return _get_macos_apps();
        return {};
    } catch (const std::exception& e) {
        std::cerr << "Error detecting open applications: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Error detecting open applications: unknown failure" << std::endl;
    }
    return {};
}

std::vector<std::string> AppTracker::_get_windows_apps() {
    std::set<std::string> names;
    // An empty list is still an answer and is returned as such; the process list is used only when
    // there is no result.
    if (auto window_owners = visible_window_process_names()) {
        for (const auto& name : *window_owners) names.insert(strip_exe(name));
        return sorted(names);
    }
    return _get_windows_apps_via_processes();
}

std::vector<std::string> AppTracker::_get_windows_apps_via_processes() {
    std::set<std::string> names;
    if (auto processes = list_process_names()) {
        for (const auto& raw : *processes) {
            if (raw.empty()) continue;
            const std::string name = strip_exe(raw);
            // Compared in lower case but kept as spelled: "Svchost.exe" is left out, "Notepad.exe"
            // is listed as "Notepad".
            if (!contains(WINDOWS_SYSTEM_PROCESSES, text::to_lower_ascii(name))) names.insert(name);
        }
    }
    return sorted(names);
}

std::vector<std::string> AppTracker::_get_linux_apps() {
    if (linux_source == LinuxSource::native_first) {
        if (auto native = _get_linux_apps_native()) return *native;
    }
    return _get_linux_apps_via_commands();
}

// Three outcomes steer the caller: nullopt sends it on to the commands, while an empty or a filled
// list is final.
std::optional<std::vector<std::string>> AppTracker::_get_linux_apps_native() {
    // Returned as a list, not as nullopt, because the commands path needs process information as
    // well and would also give nothing.
    if (!process_information_available()) return std::vector<std::string>{};
    auto windows = window_name_source().window_names();
    if (!windows) return std::nullopt;
    std::set<std::string> names;
    for (const auto& name : windows->process_names) names.insert(strip_exe(name));
    // Class instances are added beside the process names, so one window can appear under two names
    // when these differ.
    for (const auto& instance : windows->class_instances) {
        if (!instance.empty()) names.insert(instance);
    }
    // The display answered but yielded no name, so the process list is searched for well-known
    // applications instead.
    if (names.empty()) return _linux_common_names_fallback();
    return sorted(names);
}

std::vector<std::string> AppTracker::_get_linux_apps_via_commands() {
    if (!process_information_available()) return {};
    std::set<std::string> names;

    const ProcessResult search =
        run_process("xdotool", {"search", "--onlyvisible", "--class", ""}, std::nullopt, 2000ms);
    if (search.started && !search.timed_out && search.exit_code == 0) {
        std::istringstream lines(search.stdout_text);
        std::string line;
        while (std::getline(lines, line)) {
            const std::string id = text::trim(line);
            if (id.empty()) continue;
            // One run per window, each with its own limit of a second, so the total time grows
            // with the number of windows. A window whose process cannot be found is skipped and
            // the others still count.
            const ProcessResult pid_run =
                run_process("xdotool", {"getwindowpid", id}, std::nullopt, 1000ms);
            if (!pid_run.started || pid_run.timed_out || pid_run.exit_code != 0) continue;
            const auto pid = parse_pid(pid_run.stdout_text);
            if (!pid) continue;
            if (auto name = process_name(*pid)) names.insert(strip_exe(*name));
        }
    }

    // Runs whatever xdotool gave: it names windows by class and needs no process id, so it can add
    // windows the loop above had to skip.
    const ProcessResult listing = run_process("wmctrl", {"-x", "-l"}, std::nullopt, 2000ms);
    if (listing.started && !listing.timed_out && listing.exit_code == 0) {
        std::istringstream lines(listing.stdout_text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string a, b, window_class;
            // The third column of `wmctrl -x -l` is the class, after the window id and the desktop
            // number; lines with fewer columns are skipped.
            if (!(fields >> a >> b >> window_class)) continue;
            // Takes the part before the first dot: "Navigator.firefox" gives "Navigator". Without
            // a dot, find returns npos and the whole text is taken.
            const std::string instance = window_class.substr(0, window_class.find('.'));
            if (!instance.empty()) names.insert(instance);
        }
    }

    if (names.empty()) return _linux_common_names_fallback();
    return sorted(names);
}

std::vector<std::string> AppTracker::_linux_common_names_fallback() {
    std::set<std::string> names;
    try {
        auto processes = list_process_names();
        if (!processes) return {};
        // Copied on purpose, since the name is shortened below.
        for (std::string name : *processes) {
            std::string lower = text::to_lower_ascii(name);
            // Tests the lowered name, so ".EXE" is cut too. Both spellings are shortened together:
            // "Code.EXE" leaves "Code" to be listed and "code" to be matched.
            if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) {
                name = name.substr(0, name.size() - 4);
                lower = lower.substr(0, lower.size() - 4);
            }
            bool match = contains(LINUX_COMMON_APPS, lower);
            for (const auto& fragment : LINUX_COMMON_FRAGMENTS) {
                match = match || lower.find(fragment) != std::string::npos;
            }
            if (match && !name.empty()) names.insert(name);
        }
    } catch (const std::exception&) {
        // what was found so far stands
    }
    return sorted(names);
}

std::vector<std::string> AppTracker::_get_macos_apps() {
    std::set<std::string> names;
    const ProcessResult script = run_process(
        "osascript",
        {"-e", "tell application \"System Events\" to get name of every application process"},
        std::nullopt, 2000ms);
    if (script.started && !script.timed_out && script.exit_code == 0) {
        std::string text = text::trim(script.stdout_text);
        // Drops list braces and quotes, so that splitting at commas and trimming leaves bare
        // names: "Safari, Mail" gives "Safari" and "Mail".
        std::erase_if(text, [](char c) { return c == '{' || c == '}' || c == '"'; });
        std::istringstream pieces(text);
        std::string piece;
        while (std::getline(pieces, piece, ',')) {
            piece = text::trim(piece);
            if (!piece.empty()) names.insert(piece);
        }
    }
    try {
        if (auto processes = list_process_names()) {
            for (const auto& name : *processes) {
                // The hidden names are held back from this listing only; one that the script has
                // already given stays in the result.
                if (!name.empty() && !contains(MACOS_HIDDEN_PROCESSES, name)) names.insert(name);
            }
        }
    } catch (const std::exception&) {
        // the process listing is a bonus; the script's names stand
    }
    return sorted(names);
}

}  // namespace zuxa::platform
