/*
 * Checks a stream buffer that passes text on to a console buffer and records the same text,
 * trimmed, in a FileLogger. Text collects until a newline or a flush completes a piece; the piece
 * goes to the console first and then to the log. The early tests drive a PrintLogger directly over
 * an in-memory or failing console, and the last installs the tee on the process's standard
 * streams. The log is read back from disk and compared with the expected messages.
 */
#include "shell/print_logger.h"

#include <iostream>
#include <ostream>
#include <sstream>
#include <thread>

#include "shell/file_logger.h"
#include "shell_test_support.h"

namespace zuxa::test {
namespace {

class PrintLoggerTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Members initialise in declaration order, so the variable is set before the logger below
    // takes its location from the process.
    ScopedEnv log_dir{"ZUXA_LOG_DIR", dir.path().string()};
    std::unique_ptr<FileLogger> logger = std::make_unique<FileLogger>(
        "tee.txt", LogLocation::from_process(), /*install_process_hooks=*/false);

    // Messages of the INFO lines after the banner.
    std::vector<std::string> logged() {
        std::vector<std::string> out;
        const auto lines = read_lines(logger->log_file_path());
        // The banner takes six lines, the same count the untouched logger is checked for further
        // down.
        for (std::size_t i = 6; i < lines.size(); ++i) {
            const auto parsed = parse_line(lines[i]);
            if (!parsed) {
                // Kept in the result so that a malformed line makes the comparison fail instead of
                // vanishing.
                out.push_back("<unparsed> " + lines[i]);
                continue;
            }
            EXPECT_EQ(parsed->first, "INFO");
            out.push_back(parsed->second);
        }
        return out;
    }
};

TEST_F(PrintLoggerTest, PiecesGoToConsoleUnchangedAndToTheLogTrimmed) {
    struct Case {
        std::vector<std::string> writes;  // "<flush>" flushes the stream
        std::string console;
        std::vector<std::string> log;
    };
    // Pieces of nothing but whitespace reach neither side, so the empty line between "two" and "
    // three " is missing from the console as well. "Error: ", "42" and "\n" are three writes but
    // one log line.
    const std::vector<Case> cases = {
        {{"\n"}, "", {}},
        {{"   ", "<flush>"}, "", {}},
        {{" \t \r\n"}, "", {}},
        {{"  word  \n"}, "  word  \n", {"word"}},
        {{"Error: ", "42", "\n"}, "Error: 42\n", {"Error: 42"}},
        {{"pending", "<flush>"}, "pending", {"pending"}},
        {{"one\ntwo\n\n three \n"}, "one\ntwo\n three \n", {"one", "two", "three"}},
        {{"inner\tgap \n"}, "inner\tgap \n", {"inner\tgap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console);
        const fs::path path = logger->log_file_path();
        // Every row reuses one file name; removing the file gives the new logger a fresh one, with
        // nothing from the row before.
        fs::remove(path);
        logger = std::make_unique<FileLogger>("tee.txt", LogLocation::from_process(), false);
        std::stringbuf console;
        PrintLogger tee(&console, logger.get());
        std::ostream out(&tee);
        for (const auto& w : c.writes) {
            if (w == "<flush>") {
                out.flush();
            } else {
                out << w;
            }
        }
        EXPECT_EQ(console.str(), c.console);
        EXPECT_EQ(logged(), c.log);
    }
}

// A console that refuses every write.
class BrokenConsole : public std::streambuf {
  protected:
    // Both ways of writing to a stream buffer report failure, single characters here and blocks
    // below.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(PrintLoggerTest, ConsoleFailureIsSwallowedAndSkipsTheLogLine) {
    BrokenConsole console;
    PrintLogger tee(&console, logger.get());
    std::ostream out(&tee);
    out << "cannot be shown\n" << std::flush;
    // An ostream sets badbit when its buffer reports a failed write, so a good stream shows that
    // the tee kept the failure to itself.
    EXPECT_TRUE(out.good());
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(PrintLoggerTest, WholePiecesAndLoggerSwaps) {
    std::stringbuf console;
    PrintLogger tee(&console, logger.get());
    std::ostream out(&tee);
    out << "half";
    tee.write_piece("qt: a warning\n");  // what was pending goes first
    // With no logger, pieces still reach the console and are simply not recorded.
    tee.set_logger(nullptr);
    out << "shown only\n";
    EXPECT_EQ(console.str(), "halfqt: a warning\nshown only\n");
    EXPECT_EQ(logged(), (std::vector<std::string>{"half", "qt: a warning"}));
}

TEST_F(PrintLoggerTest, InstalledTeeRecordsStandardOutputAndErrorPerLine) {
    auto other = std::make_unique<FileLogger>("tee_other.txt", LogLocation::from_process(), false);
    install_console_tee(*other);
    install_console_tee(*logger);  // a second install re-points, it does not stack
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The capture redirects the file descriptors beneath the streams, so it sees what the tee
    // passes on even though the tee was installed earlier.
    std::cout << "  out line  " << std::endl;
    // By default cerr flushes after every insertion, yet these must come out as one line, not one
    // piece per insertion.
    std::cerr << "err " << 7 << " parts" << '\n';
    std::cerr << "   \n";
    std::clog << "clog line\n";
    std::cerr.flush();
    tee_piece("from qt\n", ConsoleStream::err);
    tee_piece("\n", ConsoleStream::out);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "  out line  \n");
    EXPECT_EQ(err, "err 7 parts\nclog line\nfrom qt\n");
    EXPECT_EQ(logged(),
              (std::vector<std::string>{"out line", "err 7 parts", "clog line", "from qt"}));
    EXPECT_EQ(read_lines(other->log_file_path()).size(), 6u);  // its banner only

    // Lines from many threads stay whole.
    std::vector<std::thread> threads;
    ::testing::internal::CaptureStdout();
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                // Joined into one string first, so each line enters the stream in a single
                // insertion.
                std::cout << "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
            }
        });
    }
    for (auto& th : threads) th.join();
    std::cout.flush();
    ::testing::internal::GetCapturedStdout();
    std::size_t thread_lines = 0;
    for (const auto& m : logged()) {
        if (m.rfind("thread ", 0) == 0) {
            ++thread_lines;
            // A second "thread" within a message would mean two lines had run together.
            EXPECT_EQ(m.find("thread", 1), std::string::npos) << m;
        }
    }
    // Six threads write 50 lines each.
    EXPECT_EQ(thread_lines, 300u);

    // A logger that goes away stops being written to; the console still works.
    const fs::path path = logger->log_file_path();
    logger.reset();
    // Measured after the logger is destroyed, so whatever it wrote while closing is already
    // counted.
    const auto size = fs::file_size(path);
    ::testing::internal::CaptureStdout();
    std::cout << "after the logger" << std::endl;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "after the logger\n");
    EXPECT_EQ(fs::file_size(path), size);
    logger = std::make_unique<FileLogger>("tee_end.txt", LogLocation::from_process(), false);
}

}  // namespace
}  // namespace zuxa::test
