/*
 * Puts stream buffers in front of the standard C++ streams that pass text on to the console and
 * copy it to the log. Stream output is gathered in pending_ until a newline or a flush completes a
 * piece; _emit then writes the piece to the console first and to the logger after that. Each tee
 * guards its state with its own mutex, while a separate lock guards installing and detaching.
 * Failures stay inside, so the printing code does not notice them.
 */
#include "shell/print_logger.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "shell/file_logger.h"
#include "text/ascii.h"

namespace zuxa {

namespace {

// The installed tees live until the process ends (the streams may be flushed during exit).
std::mutex g_install_mutex;
PrintLogger* g_out_tee = nullptr;
PrintLogger* g_err_tee = nullptr;

}  // namespace

PrintLogger::PrintLogger(std::streambuf* console, FileLogger* logger)
    : console_(console), logger_(logger) {}

PrintLogger::~PrintLogger() {
    try {
        std::lock_guard lock(mutex_);
        if (!pending_.empty()) _emit(std::exchange(pending_, {}));
    } catch (...) {
    }
}

void PrintLogger::set_logger(FileLogger* logger) {
    std::lock_guard lock(mutex_);
    logger_ = logger;
}

FileLogger* PrintLogger::logger() const {
    std::lock_guard lock(mutex_);
    return logger_;
}

// Emits the text as one piece, newline or not, without splitting it into lines. Gathered stream
// text goes out first to keep the order.
void PrintLogger::write_piece(std::string_view text) {
    try {
        std::lock_guard lock(mutex_);
        if (!pending_.empty()) _emit(std::exchange(pending_, {}));
        _emit(text);
    } catch (...) {
    }
}

PrintLogger::int_type PrintLogger::overflow(int_type ch) {
    // An eof argument carries no character to write; not_eof returns a value that means success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    try {
        std::lock_guard lock(mutex_);
        _take(std::string_view(&c, 1));
    } catch (...) {
    }
    return ch;
}

std::streamsize PrintLogger::xsputn(const char* s, std::streamsize n) {
    try {
        std::lock_guard lock(mutex_);
        _take(std::string_view(s, static_cast<std::size_t>(n)));
    } catch (...) {
    }
    return n;  // the caller never sees a console failure
}

int PrintLogger::sync() {
    try {
        std::lock_guard lock(mutex_);
        // A flush ends the piece even in mid-line: "Loading", a flush and then "done\n" make two
        // log lines.
        if (!pending_.empty()) _emit(std::exchange(pending_, {}));
        if (console_ != nullptr) console_->pubsync();
    } catch (...) {
    }
    return 0;
}

// Runs with mutex_ held. For "a\nb" it emits "a\n" and keeps "b" for the next write, flush or
// piece.
void PrintLogger::_take(std::string_view text) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            pending_.append(text);
            return;
        }
        pending_.append(text.substr(0, nl + 1));
        _emit(std::exchange(pending_, {}));
        text.remove_prefix(nl + 1);
    }
}

void PrintLogger::_emit(std::string_view piece) {
    const std::string_view content = text::trim_view(piece);
    if (content.empty()) return;  // nothing to the console, nothing to the log
    try {
        if (console_ == nullptr) return;
        const auto size = static_cast<std::streamsize>(piece.size());
        // A short write or a failed flush counts as no console, so the log gets only what the
        // console accepted.
        if (console_->sputn(piece.data(), size) != size) return;
        if (console_->pubsync() != 0) return;
    } catch (...) {
        return;  // no console: the piece is not recorded either
    }
    if (logger_ != nullptr) logger_->append_console_line(std::string(content));
}

void install_console_tee(FileLogger& logger) {
    try {
        std::lock_guard lock(g_install_mutex);
        if (g_out_tee == nullptr) {
            // The tees keep the streams' original buffers, so these must be read before the swap
            // below; read afterwards, a tee would write into itself.
            g_out_tee = new PrintLogger(std::cout.rdbuf(), &logger);
            g_err_tee = new PrintLogger(std::cerr.rdbuf(), &logger);
            std::cout.flush();
            std::cerr.flush();
            std::cout.rdbuf(g_out_tee);
            std::cerr.rdbuf(g_err_tee);
            std::clog.rdbuf(g_err_tee);
            // With unitbuf set, cerr would flush after every insertion, and each flush ends a
            // piece: "a" and "b\n" inserted in turn would become two log lines instead of one.
            std::cerr.unsetf(std::ios::unitbuf);
            return;
        }
        // Later calls only change the logger. Wrapping the streams again would stack one tee on
        // another and log each line twice.
        g_out_tee->set_logger(&logger);
        g_err_tee->set_logger(&logger);
    } catch (...) {
    }
}

// Clears the pointer only where a tee still uses this logger, so one that has since taken over
// stays connected. set_logger waits for a write in progress on that tee, and the console output
// goes on without a log.
void detach_console_tee(FileLogger& logger) {
    std::lock_guard lock(g_install_mutex);
    for (PrintLogger* tee : {g_out_tee, g_err_tee}) {
        if (tee != nullptr && tee->logger() == &logger) tee->set_logger(nullptr);
    }
}

void tee_piece(std::string_view text, ConsoleStream stream) {
    PrintLogger* tee = nullptr;
    {
        std::lock_guard lock(g_install_mutex);
        // Only the pointer is read under the install lock. The write happens after its release,
        // which is sound because an installed tee is not deleted.
        tee = stream == ConsoleStream::out ? g_out_tee : g_err_tee;
    }
    if (tee != nullptr) {
        tee->write_piece(text);
        return;
    }
    // Before a tee is installed, the text goes straight to the C stream and is not logged.
    std::FILE* f = stream == ConsoleStream::out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace zuxa
