/*
 * Checks the file logger mainly through the files it writes: their location, banner, line format,
 * fallback, failure reports, behaviour under threads and the process-wide functions. Tests
 * typically start from a LogLocation inside a temporary folder, create a logger, log through it
 * and read the file back with read_lines and parse_line. Creating a logger appends a six-line
 * banner, which is why several tests look for their own messages from index 6 on. The last tests
 * change the logger or the log functions of the whole process, so the order of their calls
 * matters.
 */
#include "shell/file_logger.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/build_info.h"
#include "shell_test_support.h"

namespace zuxa::test {
namespace {

// A ZUXA_LOG_DIR inherited from the surroundings would win over the locations set up here, so it
// is taken away for each test. A test that needs it declares a local ScopedEnv, which ends before
// this member does.
class FileLoggerTest : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedEnv no_override{"ZUXA_LOG_DIR", std::nullopt};

    // Leaves the executable unset, which marks a development run that logs into source_dir. The
    // home folder also lies in the temporary folder, so a test that switches to an installed run
    // stays inside it.
    LogLocation dev_location() {
        LogLocation loc;
        loc.source_dir = dir.path() / "src";
        loc.os_type = "linux";
        loc.home = (dir.path() / "home").string();
        return loc;
    }
    std::unique_ptr<FileLogger> make(const LogLocation& loc,
                                     const std::string& name = "app_log.txt") {
        // With the hooks on, creating a logger would also change the test process itself, for
        // instance by installing the console tee.
        return std::make_unique<FileLogger>(name, loc, /*install_process_hooks=*/false);
    }
};

// ---- Where the log file lies ----

TEST_F(FileLoggerTest, InstalledRunLogsInThePerUserFolderNeverBesideTheExecutable) {
    const fs::path home = dir.path() / "home";
    const fs::path local = dir.path() / "local";
    const fs::path state = dir.path() / "state";
    struct Case {
        std::string os;
        std::optional<std::string> local_appdata;
        std::optional<std::string> xdg_state_home;
        fs::path want_folder;
    };
    // The rows set variables that belong to other platforms too, which shows that they are passed
    // over: "linux" with a LOCALAPPDATA still logs under the state folder. An empty XDG_STATE_HOME
    // counts as unset.
    const std::vector<Case> cases = {
        {"windows", local.string(), state.string(), local / "Zuxa"},
        {"windows", std::nullopt, std::nullopt, home / "Zuxa"},
        {"darwin", local.string(), state.string(),
         home / "Library" / "Application Support" / "Zuxa"},
        {"linux", local.string(), state.string(), state / "zuxa"},
        {"linux", std::nullopt, std::nullopt, home / ".local" / "state" / "zuxa"},
        {"linux", std::nullopt, "", home / ".local" / "state" / "zuxa"},
        // A relative XDG_STATE_HOME is ignored, as the base-directory rules say.
        {"linux", std::nullopt, "state", home / ".local" / "state" / "zuxa"},
    };
    // The executable's folder takes files (as ~/.local/bin does, or /usr/bin for root).
    const fs::path bin = dir.path() / "prefix" / "bin";
    fs::create_directories(bin);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.os + " " + c.local_appdata.value_or("(no LOCALAPPDATA)") + " " +
                     c.xdg_state_home.value_or("(no XDG_STATE_HOME)"));
        LogLocation loc = dev_location();
        loc.os_type = c.os;
        loc.local_appdata = c.local_appdata;
        loc.xdg_state_home = c.xdg_state_home;
        // A known executable is what makes this an installed run; without it the log would go to
        // source_dir.
        loc.executable = bin / "zuxa";
        auto logger = make(loc);
        EXPECT_EQ(logger->log_file_path(), c.want_folder / "app_log.txt");
        EXPECT_TRUE(fs::exists(c.want_folder / "app_log.txt"));
        EXPECT_TRUE(fs::is_empty(bin)) << "nothing beside the executable";
        // Several rows expect the same folder, so a file left by one row would satisfy the
        // existence check of the next.
        fs::remove_all(c.want_folder);
    }
}

TEST_F(FileLoggerTest, UnknownHomeFolderIsSaidNotTakenFromTheWorkingDirectory) {
    LogLocation loc = dev_location();
    loc.home = std::nullopt;
    // The executable makes this an installed run, which needs the home folder. Nothing can be
    // created under /proc, so no log can appear beside it either.
    loc.executable = fs::path("/proc/zuxa");
    const fs::path old_cwd = fs::current_path();
    // A path built from an unknown home would be relative and would turn up here as ".local",
    // where the check below looks for it. The exception is caught so that the old working
    // directory is restored before anything is asserted, since it belongs to the whole process.
    fs::current_path(dir.path());
    std::string message;
    try {
        make(loc);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    fs::current_path(old_cwd);
    EXPECT_NE(message.find("home folder is unknown"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir.path() / ".local"));
    // An empty home is treated like an unknown one, not as a path that starts at the working
    // directory.
    loc.home = "";
    EXPECT_THROW(loc.per_user_folder(), std::runtime_error);
}

TEST_F(FileLoggerTest, DevelopmentRunLogsInTheSourceTreeCreatingFolders) {
    LogLocation loc = dev_location();
    // Neither "a" nor "b" exists yet, so the logger has to create both levels.
    loc.source_dir = dir.path() / "a" / "b";
    auto logger = make(loc, "dev.txt");
    EXPECT_EQ(logger->log_file_path(), dir.path() / "a" / "b" / "dev.txt");
    EXPECT_TRUE(fs::exists(logger->log_file_path()));
}

TEST_F(FileLoggerTest, LogDirOverrideWins) {
    ScopedEnv override_dir("ZUXA_LOG_DIR", (dir.path() / "logs").string());
    LogLocation loc = dev_location();
    // On its own this would send the log to the per-user folder; the override has to beat that
    // choice too.
    loc.executable = dir.path() / "zuxa";
    auto logger = make(loc);
    EXPECT_EQ(logger->log_file_path(), dir.path() / "logs" / "app_log.txt");
}

TEST_F(FileLoggerTest, ThisProcessIsRecognisedByWhereItsExecutableLies) {
    const fs::path sources(BUILD_SOURCE_DIR);
    struct Case {
        fs::path exe;
        bool packaged;
    };
    // An executable below the source folder means a development run, anything else an installed
    // one. The comparison must go by whole path components: with sources in "/src/zuxa", the text
    // "/src/zuxa-release/zuxa" begins the same way but lies outside.
    const Case cases[] = {
        {sources / "build" / "zuxa", false},
        {sources / "out" / "tests" / "shell" / "shell_test", false},
        {fs::path("/opt/zuxa/bin/zuxa"), true},
        // A sibling folder whose name begins like the sources' is outside them.
        {fs::path(sources.string() + "-release") / "zuxa", true},
        {sources.parent_path() / "zuxa", true},
    };
    for (const Case& c : cases) {
        const LogLocation loc = LogLocation::from_process(c.exe);
        EXPECT_EQ(loc.source_dir, sources);
        // The verdict shows only in this field: it holds the path for an installed run and stays
        // empty for a development run.
        EXPECT_EQ(loc.executable, c.packaged ? std::optional<fs::path>(c.exe) : std::nullopt)
            << c.exe;
    }
    // Unknown: a development run.
    EXPECT_EQ(LogLocation::from_process(fs::path()).executable, std::nullopt);
    // This test program is built in the build folder the build was configured with.
    const LogLocation self = LogLocation::from_process();
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    // The first parent_path drops the program's name and the other two drop two folder levels, so
    // the test program must lie exactly two folders below the build folder.
    EXPECT_EQ(exe.parent_path().parent_path().parent_path(), fs::path(ZUXA_TEST_BINARY_DIR));
    // The build folder may lie inside or outside the sources, and the expected answer differs.
    // Finding the text at position 0 means "starts with", and the added slash keeps a sibling
    // folder with a longer name from matching.
    if (std::string(ZUXA_TEST_BINARY_DIR).rfind(std::string(BUILD_SOURCE_DIR) + "/", 0) == 0)
        EXPECT_EQ(self.executable, std::nullopt);
    else
        EXPECT_EQ(self.executable, exe);
}

// ---- Banner and line format ----

TEST_F(FileLoggerTest, EveryCreationAppendsTheSixLineBanner) {
    struct Case {
        std::string os;
        bool packaged;
        std::string platform;
    };
    for (const auto& c : std::vector<Case>{{"linux", false, "Linux"},
                                           {"windows", true, "Windows"},
                                           {"darwin", false, "Darwin"}}) {
        SCOPED_TRACE(c.os);
        LogLocation loc = dev_location();
        loc.os_type = c.os;
        if (c.packaged) {
            fs::create_directories(dir.path() / "bin");
            loc.executable = dir.path() / "bin" / "zuxa.exe";
        }
        const std::string name = "banner_" + c.os + ".txt";
        fs::path path;
        {
            // This logger is gone before the second one is created, so the second has to append to
            // a file that already exists.
            auto first = make(loc, name);
            first->log("between");
            // The path is asked of the logger because the packaged case logs in the per-user
            // folder and the others in the source tree.
            path = first->log_file_path();
        }
        auto second = make(loc, name);
        const auto lines = read_lines(path);
        // Six banner lines, the one message and six banner lines again make 13.
        ASSERT_EQ(lines.size(), 13u);
        std::vector<std::string> messages;
        for (const auto& line : lines) {
            const auto parsed = parse_line(line);
            ASSERT_TRUE(parsed) << line;
            EXPECT_EQ(parsed->first, "INFO");
            messages.push_back(parsed->second);
        }
        const std::vector<std::string> banner = {
            std::string(80, '='),
            "Application started",
            "Log file location: " + path.string(),
            "Platform: " + c.platform,
            c.packaged ? "Running as executable: " + loc.executable->string() : "Running as script",
            std::string(80, '=')};
        EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 6), banner);
        EXPECT_EQ(messages[6], "between");
        EXPECT_EQ(std::vector<std::string>(messages.begin() + 7, messages.end()), banner);
    }
}

TEST_F(FileLoggerTest, LevelNamesIgnoreCaseAndUnknownOnesAreInfo) {
    auto logger = make(dev_location());
    // Only the full level names count, in any case. Short or foreign ones such as "WARN" and
    // "fatal" become INFO, and so does an empty level.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"warning", "WARNING"}, {"Error", "ERROR"},  {"debug", "DEBUG"}, {"CRITICAL", "CRITICAL"},
        {"info", "INFO"},       {"verbose", "INFO"}, {"", "INFO"},       {"WARN", "INFO"},
        {"fatal", "INFO"}};
    for (const auto& [given, _] : cases) logger->log("level " + given, given);
    const auto lines = read_lines(logger->log_file_path());
    ASSERT_EQ(lines.size(), 6 + cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto parsed = parse_line(lines[6 + i]);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, std::make_pair(cases[i].second, "level " + cases[i].first));
    }
}

TEST_F(FileLoggerTest, MultiLineMessageIsWrittenUnchanged) {
    auto logger = make(dev_location());
    logger->log("first\nsecond\n  third", "warning");
    const auto lines = read_lines(logger->log_file_path());
    // Six banner lines and three of the message. Only the first line of a message gets the time
    // and level; the others follow bare, with their leading blanks kept.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(parse_line(lines[6]), std::make_pair(std::string("WARNING"), std::string("first")));
    EXPECT_EQ(lines[7], "second");
    EXPECT_EQ(lines[8], "  third");
}

TEST_F(FileLoggerTest, LaterLoggerTakesOverTheSinkSoEachLineIsWrittenOnce) {
    // Both loggers are alive on one file. If each kept a sink of its own, a message could arrive
    // twice. The banner is expected twice because each creation writes one.
    auto first = make(dev_location(), "shared.txt");
    auto second = make(dev_location(), "shared.txt");
    first->log("from first");
    second->log("from second");
    const std::string text = read_file(second->log_file_path());
    auto count = [&](const std::string& s) {
        std::size_t n = 0;
        for (auto pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("from first"), 1u);
    EXPECT_EQ(count("from second"), 1u);
    EXPECT_EQ(count("Application started"), 2u);
}

TEST_F(FileLoggerTest, FailingSinkFallsBackToOneDirectAppendWithTheLevelAsGiven) {
    // The sink's file is /dev/full, through a link that then turns to a real file: the sink
    // keeps failing while a fresh open of the path succeeds.
    ScopedEnv override_dir("ZUXA_LOG_DIR", dir.path().string());
    const fs::path link = dir.path() / "linked.txt";
    fs::create_symlink("/dev/full", link);
    // The logger opens the path while it still leads to /dev/full, so its banner is lost along
    // with anything else written now.
    auto logger = make(dev_location(), "linked.txt");
    const fs::path real = dir.path() / "real.txt";
    { std::ofstream(real).flush(); }
    fs::remove(link);
    fs::create_symlink(real, link);

    logger->log("lower-case level", "warning");
    logger->log("unknown level", "Verbose");
    const auto lines = read_lines(real);
    // Two lines and not eight, as the banner never reached the real file. Each message appears
    // once, so the failed write and the fallback do not add up.
    ASSERT_EQ(lines.size(), 2u);
    // The fallback writes the level as the caller gave it: "warning" stays in lower case, and
    // "Verbose" is not turned into INFO as the sink would do.
    EXPECT_EQ(parse_line(lines[0]),
              std::make_pair(std::string("warning"), std::string("lower-case level")));
    EXPECT_EQ(parse_line(lines[1]),
              std::make_pair(std::string("Verbose"), std::string("unknown level")));
}

TEST_F(FileLoggerTest, UnwritableLogFileIsSilentlyLost) {
    ScopedEnv override_dir("ZUXA_LOG_DIR", "/dev");
    auto logger = make(dev_location(), "full");  // /dev/full refuses every write
    // Every way in returns normally; none of them throws (they are noexcept, and a throw
    // inside would end the process).
    logger->log("nowhere to go", "ERROR");
    logger->log_exception(std::runtime_error("lost"), "writing");
    logger->append_console_line("tee line");
    EXPECT_EQ(logger->log_file_path(), fs::path("/dev/full"));
}

// ---- Failure reports ----

struct ParseFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST_F(FileLoggerTest, FailureReportCarriesContextKindAndMessage) {
    auto logger = make(dev_location());
    const fs::path path = logger->log_file_path();
    std::size_t before = read_lines(path).size();
    // Returns the lines written since the last call and moves the mark to the end of the file, so
    // it has to be called once after each report. The mark starts behind the banner.
    auto added = [&] {
        auto lines = read_lines(path);
        std::vector<std::string> out(lines.begin() + static_cast<long>(before), lines.end());
        before = lines.size();
        return out;
    };

    logger->log_exception(std::runtime_error("boom"));
    auto lines = added();
    ASSERT_EQ(lines.size(), 2u);
    // Without a context the heading keeps its shape, with nothing between "in " and the colon.
    EXPECT_EQ(parse_line(lines[0]),
              std::make_pair(std::string("ERROR"), std::string("Exception in :")));
    EXPECT_EQ(lines[1], "std::runtime_error: boom");

    logger->log_exception(ParseFailure("bad answer"), "parsing the answer");
    lines = added();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parse_line(lines[0])->second, "Exception in parsing the answer:");
    EXPECT_NE(lines[1].find("ParseFailure: bad answer"), std::string::npos) << lines[1];
    // The type sits in an unnamed namespace, whose spelling is up to the compiler. So only the
    // start of the qualified name and its end with the message are compared.
    EXPECT_EQ(lines[1].rfind("zuxa::test::", 0), 0u) << lines[1];

    try {
        // throw_with_nested stores the failure being handled inside the new one. The report has to
        // follow that link and add a "caused by" line for the inner failure, which makes three
        // lines with the heading.
        try {
            throw std::out_of_range("index 7");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("reading the page"));
        }
    } catch (const std::exception& e) {
        logger->log_exception(e, "loading");
    }
    lines = added();
    ASSERT_EQ(lines.size(), 3u);
    // "reading the page" has 16 characters, so this position means that the message ends the line.
    // The type name before it belongs to the library's nesting wrapper and is not compared.
    EXPECT_EQ(lines[1].find("reading the page"), lines[1].size() - 16);
    EXPECT_EQ(lines[2], "caused by std::out_of_range: index 7");

    // A thrown int has no what(), so it can only be passed as an exception pointer, and the report
    // uses a fixed text instead of a type and message.
    logger->log_exception(std::make_exception_ptr(42), "odd");
    lines = added();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parse_line(lines[0])->second, "Exception in odd:");
    EXPECT_EQ(lines[1], "unknown failure (not a std::exception)");
}

// ---- Concurrency ----

TEST_F(FileLoggerTest, LinesOfManyThreadsNeverInterleave) {
    auto logger = make(dev_location());
    constexpr int THREADS = 12;
    constexpr int EACH = 150;
    // The padding makes each line over 300 bytes long, so that a line broken up by another thread
    // would fail the exact comparisons below.
    const std::string filler(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                const std::string id = std::to_string(t) + "/" + std::to_string(i);
                // Each thread takes turns between a one-line message, a two-line message and a
                // console line, 50 of each, so all three ways of writing compete for the same
                // file.
                switch (i % 3) {
                    case 0:
                        logger->log("single " + id + " " + filler + " end");
                        break;
                    case 1:
                        logger->log("multi " + id + "\ncontinued " + id + " " + filler, "debug");
                        break;
                    default:
                        logger->append_console_line("tee " + id + " " + filler + " end");
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = read_lines(logger->log_file_path());
    std::set<std::string> seen;
    for (std::size_t i = 6; i < lines.size(); ++i) {
        const auto parsed = parse_line(lines[i]);
        ASSERT_TRUE(parsed) << lines[i].substr(0, 80);
        const std::string& msg = parsed->second;
        const std::string kind = msg.substr(0, msg.find(' '));
        // Takes the word after the kind. In "single 3/7 xxx" the kind has 6 characters and the
        // next blank is at 10, so 10 - 6 - 1 = 3 characters from index 7 give "3/7". The first
        // line of a "multi" message has no further blank; the length is then huge and substr stops
        // at the end of the text.
        const std::string id =
            msg.substr(kind.size() + 1, msg.find(' ', kind.size() + 1) - kind.size() - 1);
        if (kind == "multi") {
            ASSERT_EQ(parsed->first, "DEBUG");
            ASSERT_LT(i + 1, lines.size());
            // The second line must come directly after the first, with no other thread's line
            // between them. It carries no time or level and would not parse, so the index steps
            // over it.
            ASSERT_EQ(lines[i + 1], "continued " + id + " " + filler);
            ++i;
        } else {
            ASSERT_TRUE(kind == "single" || kind == "tee") << msg.substr(0, 40);
            ASSERT_EQ(msg, kind + " " + id + " " + filler + " end");
        }
        // insert reports false for a line seen before, so this catches duplicates. The final count
        // of 12 * 150 = 1800 catches lines that were lost.
        EXPECT_TRUE(seen.insert(kind + id).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * EACH));
}

// ---- Process-wide logger ----

TEST_F(FileLoggerTest, InitializeLoggingReplacesTheProcessWideLogger) {
    ScopedEnv override_dir("ZUXA_LOG_DIR", dir.path().string());
    auto first = initialize_logging("process_" + std::to_string(::getpid()) + ".txt");
    EXPECT_EQ(get_logger(), first);
    // The free functions write to whichever logger was initialized last, so this line belongs in
    // the first file and the later ones in the second.
    log("through the first", "warning");
    auto second = initialize_logging("process2_" + std::to_string(::getpid()) + ".txt");
    EXPECT_EQ(get_logger(), second);
    log("through the second");
    std::cout << "  printed once  " << std::endl;  // construction installed the console tee
    log_exception(std::logic_error("wrong"), "checking");
    // The first logger has been replaced but is still held here, so its path can be asked for.
    const std::string one = read_file(first->log_file_path());
    const std::string two = read_file(second->log_file_path());
    EXPECT_NE(one.find(" - WARNING - through the first\n"), std::string::npos);
    EXPECT_EQ(one.find("through the second"), std::string::npos);
    EXPECT_NE(two.find(" - INFO - through the second\n"), std::string::npos);
    // The console line arrives at INFO without its outer blanks, and only in the file of the
    // current logger.
    EXPECT_NE(two.find(" - INFO - printed once\n"), std::string::npos);
    EXPECT_EQ(one.find("printed once"), std::string::npos);
    EXPECT_NE(two.find(" - ERROR - Exception in checking:\nstd::logic_error: wrong\n"),
              std::string::npos);
}

// What a loader's log functions received, as "kind|text|level or context".
std::vector<std::string> g_loader_lines;

// The three functions below are handed over by address and so cannot carry captured state; they
// record into a global list instead.
void loader_log(const std::string& message, const std::string& level) noexcept {
    g_loader_lines.push_back("log|" + message + "|" + level);
}
void loader_log_exception(const std::exception& error, const std::string& context) noexcept {
    g_loader_lines.push_back("exception|" + std::string(error.what()) + "|" + context);
}
void loader_log_exception_ptr(std::exception_ptr error, const std::string& context) noexcept {
    // The report puts the type before the message, as in "std::runtime_error: gone", while the
    // function above records only what().
    g_loader_lines.push_back("exception_ptr|" + failure_report(error) + "|" + context);
}

TEST_F(FileLoggerTest, HandedOverLogFunctionsTakeEveryLineUntilTheOwnAreHandedBack) {
    ScopedEnv override_dir("ZUXA_LOG_DIR", dir.path().string());
    auto own = initialize_logging("handed_" + std::to_string(::getpid()) + ".txt",
                                  LogLocation::from_process(), false);
    // The list is global and would keep lines from an earlier run of this test in the same
    // process.
    g_loader_lines.clear();
    // From here the free functions call these three instead of the own logger. This holds for the
    // whole process, so the own functions must be handed back before the test ends, or later tests
    // would log into the list.
    log_through({&loader_log, &loader_log_exception, &loader_log_exception_ptr});
    log("for the loader", "warning");
    log_exception(std::logic_error("wrong"), "checking");
    log_exception(std::make_exception_ptr(std::runtime_error("gone")), "reading");
    // A module sharing its loader's symbols is handed its own functions: it logs itself, and
    // nothing calls back into itself.
    log_through(log_functions());
    log("for the own file");
    EXPECT_EQ(g_loader_lines, (std::vector<std::string>{
                                  "log|for the loader|warning",
                                  "exception|wrong|checking",
                                  "exception_ptr|std::runtime_error: gone|reading",
                              }));
    const std::string file = read_file(own->log_file_path());
    // The own file must lack all three messages: handing over redirects the lines and does not
    // copy them.
    EXPECT_EQ(file.find("for the loader"), std::string::npos);
    EXPECT_EQ(file.find("wrong"), std::string::npos);
    EXPECT_EQ(file.find("gone"), std::string::npos);
    EXPECT_NE(file.find(" - INFO - for the own file\n"), std::string::npos);
}

}  // namespace
}  // namespace zuxa::test
