// The XDG autostart entry on real files, checked with the freedesktop validator and read back
// by the desktop-entry rules a session uses.
#include "platform/linux/xdg_autostart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/temp_dir.h"

namespace zuxa::platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they lie on disk. A file that cannot be opened gives an empty
// string rather than a failure.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// desktop-file-validate's verdict: its exit status and what it printed.
std::pair<int, std::string> validate(const fs::path& entry) {
    // The single quotes keep blanks in the path together in the shell that popen starts. Standard
    // error is folded into the pipe, so an empty report means the validator printed nothing on
    // either stream.
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "cannot run desktop-file-validate"};
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // pclose returns a wait status, not an exit code. WEXITSTATUS has a meaning only after a
    // normal exit, so a validator ended by a signal is reported as -1.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Splits each line at its first '=', so a value may hold more of them: "Exec=a=b" gives "a=b".
// Lines without one, such as the group header, are skipped, and a repeated key keeps its last
// value.
std::map<std::string, std::string> keys_of(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    return keys;
}

// A string value as a session reads it: \\ \s \n \t \r.
std::string unescape_string(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        // Any other escaped character stands for itself, which is how a doubled backslash becomes
        // a single one.
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The one quoted argument of an Exec value, with its escapes undone and "%%" made "%".
std::string exec_program(const std::string& value) {
    // Two layers of escaping are undone in order, the string escapes first and the argument's
    // quoting second. Four backslashes in the file become two here and one after the loop below.
    const std::string quoted = unescape_string(value);
    EXPECT_GE(quoted.size(), 2u);
    EXPECT_EQ(quoted.front(), '"');
    EXPECT_EQ(quoted.back(), '"');
    std::string out;
    // The bounds leave out the surrounding quotes. Backslash and percent sign are both dropped and
    // the character after them is taken as it is, so an undoubled "%f" would come out as "f" and
    // fail the comparison with the program's path.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == '\\')
            ++i;
        else if (quoted[i] == '%')
            ++i;  // "%%"
        out += quoted[i];
    }
    return out;
}

TEST(XdgAutostart, EntryIsValidAndNamesTheProgramAndFolderExactly) {
    const test::TempDir temp;
    // The third pair packs quoting, shell and field-code characters into one path. Its folder
    // holds a bare "%u" that must come back unchanged, because Path is read as a plain string and
    // not as a command line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/zuxa", "/home/user"},
        {"/home/user/My Programs/zuxa", "/home/user/Dictation notes"},
        {"/tmp/a\"b$c`d\\e%f'g;h&i|j*k?l#m(n)o<p>q~r/zuxa", "/tmp/back\\slash $HOME %u"},
        {"/opt/zü/日本/zuxa", "/home/jürgen/Notizen"},
    };
    for (const auto& [program, folder] : cases) {
        XdgAutostart autostart(temp.path() / "autostart");
        // An empty string means success. The cases share one folder, so each later call replaces
        // the entry before it, and the count after the loop expects a single file.
        ASSERT_EQ(autostart.enable(program, folder), "") << program;
        const fs::path entry = temp.path() / "autostart" / "io.github.zuxa.Zuxa.desktop";
        ASSERT_EQ(autostart.location(), entry.string());
        EXPECT_TRUE(autostart.enabled());
        const auto [status, report] = validate(entry);
        EXPECT_EQ(status, 0) << program << "\n" << report;
        // The validator can print warnings and still exit with 0, so the report has to be empty as
        // well.
        EXPECT_EQ(report, "") << program;
        const auto keys = keys_of(read_file(entry));
        EXPECT_EQ(exec_program(keys.at("Exec")), program);
        // TryExec is a plain string: the program's path, so a removed program is skipped.
        EXPECT_EQ(unescape_string(keys.at("TryExec")), program);
        EXPECT_EQ(unescape_string(keys.at("Path")), folder);
        EXPECT_EQ(keys.at("Type"), "Application");
    }
    // No temporary file is left beside the entry.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(temp.path() / "autostart"), fs::directory_iterator()),
        1);
}

TEST(XdgAutostart, WithoutAFolderTheEntryHasNoPath) {
    const test::TempDir temp;
    XdgAutostart autostart(fs::path(temp.path()) / "autostart");
    ASSERT_EQ(autostart.enable("/usr/bin/zuxa", fs::path()), "");
    const fs::path entry = fs::path(temp.path()) / "autostart" / "io.github.zuxa.Zuxa.desktop";
    const auto [status, report] = validate(entry);
    EXPECT_EQ(status, 0) << report;
    const auto keys = keys_of(read_file(entry));
    EXPECT_EQ(exec_program(keys.at("Exec")), "/usr/bin/zuxa");
    // keys_of would list "Path=" with an empty value, so a count of 0 shows that the whole line is
    // absent.
    EXPECT_EQ(keys.count("Path"), 0u) << read_file(entry);
}

TEST(XdgAutostart, PathsThatNoEntryCanHoldAreRefused) {
    const test::TempDir temp;
    XdgAutostart autostart(fs::path(temp.path()) / "autostart");
    // An overlong "/" and a surrogate look like UTF-8 by their lead and continuation bytes.
    for (const std::string& bad :
         {std::string("/tmp/a\nExec=evil"), std::string("/tmp/\xff\xfe"),
          std::string("/tmp/tab\there"), std::string("/tmp/\xe6\x97"),
          std::string("/tmp/\xe0\x80\xaf"), std::string("/tmp/\xed\xa0\x80")}) {
        // Each bad string is tried as program and as folder. A raw line break would end the value
        // and let the rest be read as a key of its own; "\xe6\x97" is a three-byte character cut
        // short.
        EXPECT_NE(autostart.enable(bad, "/home/user"), "") << bad;
        EXPECT_NE(autostart.enable("/usr/bin/zuxa", bad), "") << bad;
        EXPECT_FALSE(autostart.enabled());
    }
}

TEST(XdgAutostart, DisableRemovesTheEntryAndMissingIsFine) {
    const test::TempDir temp;
    XdgAutostart autostart(temp.path() / "deeper" / "autostart");
    // Neither folder level exists yet, and removing an entry that is not there still counts as
    // success.
    EXPECT_EQ(autostart.disable(), "");
    ASSERT_EQ(autostart.enable("/usr/bin/zuxa", "/home/user"), "");
    EXPECT_TRUE(autostart.enabled());
    EXPECT_EQ(autostart.disable(), "");
    EXPECT_FALSE(autostart.enabled());
    EXPECT_TRUE(fs::exists(temp.path() / "deeper" / "autostart"));
}

TEST(XdgAutostart, FolderFollowsXdgConfigHomeThenHome) {
    // Builds a lookup that answers from a map in place of the real environment. The inner lambda
    // copies the map, so it stays valid after this call returns, and an absent name gives nullopt
    // rather than an empty string.
    const auto env = [](std::map<std::string, std::string> values) {
        return [values](const char* name) -> std::optional<std::string> {
            const auto it = values.find(name);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    };
    EXPECT_EQ(XdgAutostart::default_dir(env({{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/h"}})),
              fs::path("/x/config/autostart"));
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    EXPECT_EQ(XdgAutostart::default_dir(env({{"XDG_CONFIG_HOME", "config"}, {"HOME", "/h"}})),
              fs::path("/h/.config/autostart"));
    EXPECT_EQ(XdgAutostart::default_dir(env({{"HOME", "/h"}})), fs::path("/h/.config/autostart"));
    // With neither variable known there is no folder to name, and enabling with that empty path
    // has to report an error.
    EXPECT_EQ(XdgAutostart::default_dir(env({})), fs::path());
    XdgAutostart nowhere{fs::path()};
    EXPECT_NE(nowhere.enable("/usr/bin/zuxa", "/home/user"), "");
}

}  // namespace
}  // namespace zuxa::platform
