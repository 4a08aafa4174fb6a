#include "platform/linux/xdg_autostart.h"

#include <fstream>
#include <system_error>

#include "text/utf8.h"

namespace zuxa::platform {
namespace {

namespace fs = std::filesystem;

// Well-formed UTF-8 without control characters: what a desktop entry's value may hold.
bool writable_in_entry(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return text::is_valid_utf8(text);
}

// A string value: a backslash is written as two.
std::string string_value(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// One argument of Exec: always quoted, the four reserved characters escaped inside the quotes,
// "%" doubled so that it is not taken for a field code; then the string rule on top.
std::string exec_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return string_value(quoted);
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path dir)
    : entry_(std::move(dir) / (std::string(APP_ID) + ".desktop")) {}

fs::path XdgAutostart::default_dir(const Env& env) {
    if (const auto config = env("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
        return fs::path(*config) / "autostart";
    if (const auto home = env("HOME"); home && !home->empty())
        return fs::path(*home) / ".config" / "autostart";
    return {};
}

std::optional<std::string> XdgAutostart::entry_text(const fs::path& executable,
                                                    const fs::path& working_dir) {
    const std::string exe = executable.string();
    const std::string dir = working_dir.string();
    if (!writable_in_entry(exe) || !writable_in_entry(dir)) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zuxa\n"
           "Comment=Dictation companion, started at login\n"
           // A session skips the entry once the program is gone, instead of failing at login.
           "TryExec=" +
           string_value(exe) +
           "\n"
           "Exec=" +
           exec_argument(exe) + "\n" +
           (dir.empty() ? std::string() : "Path=" + string_value(dir) + "\n") +
           "Icon=" + std::string(APP_ID) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string XdgAutostart::enable(const fs::path& executable, const fs::path& working_dir) {
    if (entry_.parent_path().empty()) return "neither XDG_CONFIG_HOME nor HOME is set";
    const auto text = entry_text(executable, working_dir);
    if (!text)
        return "the program's path or the working directory cannot be written into a desktop entry";
    std::error_code ec;
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) return "cannot create " + entry_.parent_path().string() + ": " + ec.message();
    // Written beside and renamed, so that the session never reads half an entry.
    const fs::path temporary = entry_.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << *text;
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return "cannot write " + temporary.string();
        }
    }
    fs::rename(temporary, entry_, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return "cannot write " + entry_.string() + ": " + ec.message();
    }
    return {};
}

std::string XdgAutostart::disable() {
    std::error_code ec;
    fs::remove(entry_, ec);
    if (ec) return "cannot remove " + entry_.string() + ": " + ec.message();
    return {};
}

bool XdgAutostart::enabled() const {
    std::error_code ec;
    return fs::exists(entry_, ec);
}

}  // namespace zuxa::platform
