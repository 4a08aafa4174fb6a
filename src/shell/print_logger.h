#pragma once

#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace zuxa {

class FileLogger;

enum class ConsoleStream { out, err };

// Console tee: a stream buffer placed in front of the process's console stream. Every piece
// written through it (a line up to and including its line break, or what is pending when the
// stream is flushed) goes unchanged to the console and, trimmed, to the file log at INFO.
// Pieces that are empty or only white space are dropped entirely. Failures are swallowed.
class PrintLogger : public std::streambuf {
  public:
    PrintLogger(std::streambuf* console, FileLogger* logger);
    ~PrintLogger() override;
    PrintLogger(const PrintLogger&) = delete;
    PrintLogger& operator=(const PrintLogger&) = delete;

    // The log that receives the pieces; null records nothing.
    void set_logger(FileLogger* logger);
    FileLogger* logger() const;
    // One whole piece, after whatever is pending (for messages that arrive whole, e.g. Qt's).
    void write_piece(std::string_view text);

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    void _take(std::string_view text);   // caller holds mutex_
    void _emit(std::string_view piece);  // caller holds mutex_

    mutable std::mutex mutex_;
    std::streambuf* console_;
    FileLogger* logger_;
    std::string pending_;
};

// Puts tees in front of std::cout (standard output) and std::cerr/std::clog (standard error),
// recording into `logger`. A second call only points the existing tees at the new logger.
// Standard error becomes line-buffered: a piece is a whole line, not each `<<` of one.
void install_console_tee(FileLogger& logger);
// Stops recording into `logger` (called when that logger goes away).
void detach_console_tee(FileLogger& logger);
// One piece for the given stream, e.g. from Qt's message handler; goes straight to the
// process's console stream (stdio) when no tee is installed.
void tee_piece(std::string_view text, ConsoleStream stream);

}  // namespace zuxa
