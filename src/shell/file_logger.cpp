/*
 * Writes timestamped log lines to a file whose folder depends on how the program was started, and
 * turns exceptions into readable reports. The free log functions pass a line to the loader's
 * functions if set, else to standard error if chosen, else to the process-wide FileLogger, which
 * get_logger creates on first use. Only the newest FileLogger writes through its open stream;
 * earlier ones append directly. Where locks nest, the order is g_create_mutex, then log_file_lock,
 * then g_logger_mutex. Logging calls swallow their own failures, while creating a logger can
 * throw.
 */
#include "shell/file_logger.h"

#include <cxxabi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "shell/build_info.h"
#include "shell/failure_hook.h"
#include "shell/log_lock.h"
#include "shell/print_logger.h"
#include "shell/utf8_path.h"

namespace zuxa {
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 5> LEVELS = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
const std::string BANNER_RULE(80, '=');

// Maps a level to its upper-case spelling, with "error" giving "ERROR". Anything not in LEVELS,
// such as "warn", is written as "INFO".
std::string level_name(const std::string& level) {
    std::string up = level;
    for (auto& c : up) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const char* name : LEVELS) {
        if (up == name) return name;
    }
    return "INFO";
}

std::optional<std::string> env(const char* name) {
    return environment_variable(name);
}

std::string platform_name(const std::string& os_type) {
    if (os_type == "windows") return "Windows";
    if (os_type == "darwin") return "Darwin";
    return "Linux";
}

// Compares resolved paths, so symbolic links and ".." do not mislead it. For the parent /src/app,
// the child /src/app/build/run gives "build/run" and is inside; /src/app2/run gives "../app2/run"
// and is not. A path that cannot be resolved counts as outside.
bool is_within(const fs::path& child, const fs::path& parent) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(child, ec);
    if (ec) return false;
    const fs::path p = fs::weakly_canonical(parent, ec);
    if (ec || p.empty()) return false;
    const fs::path rel = c.lexically_relative(p);
    return !rel.empty() && *rel.begin() != "..";
}

std::string line_text(const std::string& level, const std::string& message) {
    return current_time_text() + " - " + level + " - " + message + "\n";
}

// Appends one line straight to the file, opened and closed at once. Caller holds the file lock.
bool append_direct(const fs::path& path, const std::string& line) {
    // Binary mode keeps "\n" as it is on every system, and append mode puts the line after
    // whatever other streams have written to the file.
    std::ofstream direct(path, std::ios::app | std::ios::binary);
    if (!direct.is_open()) return false;
    direct << line;
    direct.flush();
    return direct.good();
}

std::mutex g_logger_mutex;  // guards g_logger and g_sink_owner
std::mutex g_create_mutex;  // one process-wide logger is created at a time
std::shared_ptr<FileLogger> g_logger;
const FileLogger* g_sink_owner = nullptr;  // the logger whose file sink is live
// Once set it stays set, and from then on the free functions open no log file.
std::atomic<bool> g_to_standard_error{false};
// The loader's log functions while this copy of the shell writes through them; null: its own.
std::atomic<decltype(LogFunctions::log)> g_loader_log{nullptr};
std::atomic<decltype(LogFunctions::log_exception)> g_loader_log_exception{nullptr};
std::atomic<decltype(LogFunctions::log_exception_ptr)> g_loader_log_exception_ptr{nullptr};

// Caller holds the file lock.
void write_standard_error(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

// std::localtime returns a pointer to a shared buffer, so the result is copied while the mutex is
// held. Code that needs local time should call this and not localtime itself. A time that cannot
// be converted gives a zeroed tm.
std::tm local_tm(std::time_t t) {
    static std::mutex m;
    std::lock_guard lock(m);
    const std::tm* tm = std::localtime(&t);
    return tm != nullptr ? *tm : std::tm{};
}

std::string current_time_text() {
    const std::tm tm =
        local_tm(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Being a function-local static, the mutex exists by its first use, even during static
// initialization. It is not recursive: code that holds it must not call FileLogger::log or
// append_console_line, which take it themselves.
std::mutex& log_file_lock() {
    static std::mutex m;
    return m;
}

LogLocation LogLocation::from_process() {
    // Where the running executable lies; a system without /proc leaves it unknown, which counts
    // as a development run.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return from_process(ec ? fs::path() : exe);
}

LogLocation LogLocation::from_process(const fs::path& exe) {
    LogLocation loc;
    loc.source_dir = BUILD_SOURCE_DIR;
    loc.os_type = BUILD_OS_TYPE;
    loc.home = env(loc.os_type == "windows" ? "USERPROFILE" : "HOME");
    loc.local_appdata = env("LOCALAPPDATA");
    loc.xdg_state_home = env("XDG_STATE_HOME");
    // This decides between the two kinds of run: a known executable outside the source tree counts
    // as installed and sends the log to the per-user folder. One inside the tree, or an unknown
    // one, leaves the field empty.
    if (!exe.empty() && !is_within(exe, loc.source_dir)) loc.executable = exe;
    return loc;
}

// Picks the folder from the location's fields alone and creates nothing. On Linux,
// XDG_STATE_HOME=/data/state gives /data/state/zuxa; if it is unset, empty or relative, the home
// /home/me gives /home/me/.local/state/zuxa.
fs::path LogLocation::per_user_folder() const {
    // A variable that is set but empty counts as not set.
    auto known = [](const std::optional<std::string>& folder) {
        return folder && !folder->empty();
    };
    if (os_type == "windows" && known(local_appdata))
        return path_from_utf8(*local_appdata) / "Zuxa";
    // The base-directory rules ignore a relative XDG_STATE_HOME.
    if (os_type != "windows" && os_type != "darwin" && known(xdg_state_home) &&
        path_from_utf8(*xdg_state_home).is_absolute())
        return path_from_utf8(*xdg_state_home) / "zuxa";
    if (!known(home)) {
        throw std::runtime_error(
            "the user's home folder is unknown (the environment does not name it and the "
            "account has none), so there is no per-user folder");
    }
    if (os_type == "windows") return path_from_utf8(*home) / "Zuxa";
    if (os_type == "darwin")
        return path_from_utf8(*home) / "Library" / "Application Support" / "Zuxa";
    return path_from_utf8(*home) / ".local" / "state" / "zuxa";
}

// The stream a logger keeps open between lines, used only while that logger is g_sink_owner.
struct FileLogger::Sink {
    std::ofstream out;
};

// ZUXA_LOG_DIR wins over both kinds of run. The folder is created here, and a failure to do so
// throws out of the FileLogger constructor.
fs::path FileLogger::_decide_path(const std::string& log_filename, const LogLocation& location) {
    if (const auto dir = env("ZUXA_LOG_DIR"); dir && !dir->empty()) {
        fs::create_directories(path_from_utf8(*dir));
        return path_from_utf8(*dir) / path_from_utf8(log_filename);
    }
    if (location.executable) {
        // An installed program never writes beside itself (~/.local/bin, /usr/bin): the
        // per-user folder of the operating system. Failing to create it is fatal.
        const fs::path folder = location.per_user_folder();
        fs::create_directories(folder);
        return folder / path_from_utf8(log_filename);
    }
    // Development run: the source tree.
    fs::create_directories(location.source_dir);
    return location.source_dir / path_from_utf8(log_filename);
}

// _decide_path reads log_filename_, and members are initialized in the order the class declares
// them, so log_filename_ has to be declared before log_file_path_.
FileLogger::FileLogger(std::string log_filename, LogLocation location, bool install_process_hooks)
    : log_filename_(std::move(log_filename)),
      log_file_path_(_decide_path(log_filename_, location)),
      sink_(std::make_unique<Sink>()) {
    {
        // This block ends before the banner is written, because log takes the same lock again. A
        // failed open is not an error here: log sees the closed stream and appends directly.
        std::lock_guard lock(log_file_lock());
        sink_->out.open(log_file_path_, std::ios::app | std::ios::binary);
        std::lock_guard glock(g_logger_mutex);
        g_sink_owner = this;  // an earlier logger's sink writes no more
    }
    _write_banner(location);
    if (install_process_hooks) {
        install_failure_hook();
        install_console_tee(*this);
    }
}

FileLogger::~FileLogger() {
    // The tee was given a reference to this logger, so it is detached before anything else. That
    // happens outside the file lock, which append_console_line takes too.
    detach_console_tee(*this);
    std::lock_guard lock(log_file_lock());
    std::lock_guard glock(g_logger_mutex);
    // A later logger may have taken over the sink already; its ownership must survive the end of
    // this one.
    if (g_sink_owner == this) g_sink_owner = nullptr;
}

void FileLogger::_write_banner(const LogLocation& location) {
    log(BANNER_RULE);
    log("Application started");
    log("Log file location: " + path_to_utf8(log_file_path_));
    log("Platform: " + platform_name(location.os_type));
    if (location.executable) {
        log("Running as executable: " + path_to_utf8(*location.executable));
    } else {
        log("Running as script");
    }
    log(BANNER_RULE);
}

void FileLogger::log(const std::string& message, const std::string& level) noexcept {
    try {
        // Held for the whole write, so that lines from different threads or loggers do not mix
        // within the file.
        std::lock_guard lock(log_file_lock());
        bool owner = false;
        {
            std::lock_guard glock(g_logger_mutex);
            owner = g_sink_owner == this;
        }
        if (!owner) {
            // A logger replaced by a later one writes each line once, straight to its file.
            append_direct(log_file_path_, line_text(level_name(level), message));
            return;
        }
        bool written = false;
        if (sink_->out.is_open()) {
            sink_->out << line_text(level_name(level), message);
            sink_->out.flush();
            written = sink_->out.good();
            // Clears the error state, so that the next line tries the stream again and does not
            // fail at once.
            if (!written) sink_->out.clear();
        }
        // The sink failed: one direct append with the level as given, then silence.
        if (!written) append_direct(log_file_path_, line_text(level, message));
    } catch (...) {
        // Logging never fails its caller.
    }
}

void FileLogger::append_console_line(const std::string& text) noexcept {
    try {
        std::lock_guard lock(log_file_lock());
        // Goes around the sink, so it works the same whether or not this logger still owns it.
        append_direct(log_file_path_, line_text("INFO", text));
    } catch (...) {
    }
}

std::string demangled_type_name(const std::exception& error) {
    // typeid on a reference to a polymorphic type gives the type of the object actually thrown,
    // not std::exception.
    const char* mangled = typeid(error).name();
    int status = 0;
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string result = (status == 0 && name != nullptr) ? name : mangled;
    // The demangler allocates its result with malloc, so it is released with free, which accepts
    // null. If demangling fails, the mangled name is used.
    std::free(name);
    return result;
}

// Follows the chain made by std::throw_with_nested, one recursive call per cause. A runtime_error
// "load failed" that wraps a runtime_error "no file" gives "std::runtime_error: load failed", then
// on a new line "caused by std::runtime_error: no file".
std::string failure_report(const std::exception& error) {
    std::string report = demangled_type_name(error) + ": " + error.what();
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        report += "\ncaused by " + failure_report(cause);
    } catch (...) {
        report += "\ncaused by an unknown failure";
    }
    return report;
}

std::string failure_report(std::exception_ptr error) {
    if (!error) return "unknown failure";
    try {
        // An exception_ptr can only be looked into by throwing it again and catching it.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failure_report(e);
    } catch (...) {
        return "unknown failure (not a std::exception)";
    }
}

void FileLogger::log_exception(const std::exception& error, const std::string& context) noexcept {
    try {
        log("Exception in " + context + ":\n" + failure_report(error), "ERROR");
    } catch (...) {
        try {
            // Building the full report can itself fail, for example for lack of memory, so a
            // shorter line without type or causes is tried.
            log("Exception in " + context + ": " + error.what(), "ERROR");
        } catch (...) {
        }
    }
}

void FileLogger::log_exception(std::exception_ptr error, const std::string& context) noexcept {
    try {
        log("Exception in " + context + ":\n" + failure_report(error), "ERROR");
    } catch (...) {
    }
}

std::shared_ptr<FileLogger> initialize_logging(const std::string& log_filename) {
    return initialize_logging(log_filename, LogLocation::from_process());
}

std::shared_ptr<FileLogger> initialize_logging(const std::string& log_filename,
                                               const LogLocation& location) {
    return initialize_logging(log_filename, location, true);
}

std::shared_ptr<FileLogger> initialize_logging(const std::string& log_filename,
                                               const LogLocation& location,
                                               bool install_process_hooks) {
    std::lock_guard create(g_create_mutex);
    // Built before it is published: if the constructor throws, g_logger still holds the previous
    // logger.
    auto logger = std::make_shared<FileLogger>(log_filename, location, install_process_hooks);
    std::shared_ptr<FileLogger> previous;  // destroyed outside the lock
    {
        std::lock_guard lock(g_logger_mutex);
        // The old logger is only swapped out here. Its destructor takes g_logger_mutex, so
        // destroying it in this block would deadlock. Code that still holds it can go on logging
        // through the direct append.
        previous = std::exchange(g_logger, logger);
    }
    return logger;
}

// The first check avoids the creation lock in the usual case. The second is needed because another
// thread may have created the logger while this one waited for g_create_mutex.
std::shared_ptr<FileLogger> get_logger() {
    {
        std::lock_guard lock(g_logger_mutex);
        if (g_logger) return g_logger;
    }
    std::lock_guard create(g_create_mutex);
    {
        std::lock_guard lock(g_logger_mutex);
        if (g_logger) return g_logger;
    }
    auto logger = std::make_shared<FileLogger>("app_log.txt");
    std::lock_guard lock(g_logger_mutex);
    g_logger = logger;
    return g_logger;
}

void log_to_standard_error() {
    g_to_standard_error = true;
}

void log(const std::string& message, const std::string& level) noexcept {
    if (const auto loader = g_loader_log.load()) return loader(message, level);
    try {
        if (g_to_standard_error) {
            std::lock_guard lock(log_file_lock());
            write_standard_error(line_text(level_name(level), message));
            return;
        }
        // get_logger may have to create the logger and can throw, for example when there is no
        // home folder; the catch below then drops the line.
        get_logger()->log(message, level);
    } catch (...) {
    }
}

void log_exception(const std::exception& error, const std::string& context) noexcept {
    if (const auto loader = g_loader_log_exception.load()) return loader(error, context);
    try {
        if (g_to_standard_error) {
            // Goes through the free log function, which writes to standard error while the flag is
            // set.
            log("Exception in " + context + ":\n" + failure_report(error), "ERROR");
            return;
        }
        get_logger()->log_exception(error, context);
    } catch (...) {
    }
}

void log_exception(std::exception_ptr error, const std::string& context) noexcept {
    if (const auto loader = g_loader_log_exception_ptr.load()) return loader(error, context);
    try {
        if (g_to_standard_error) {
            log("Exception in " + context + ":\n" + failure_report(error), "ERROR");
            return;
        }
        get_logger()->log_exception(error, context);
    } catch (...) {
    }
}

LogFunctions log_functions() {
    // log_exception is overloaded; the type of each field picks the overload, so the order here
    // must match the fields of LogFunctions.
    return {&log, &log_exception, &log_exception};
}

// Routes this copy's free log functions through the given ones. Passing its own functions resets
// the pointers to null; stored as they are, they would make log call itself without end.
void log_through(const LogFunctions& loader) noexcept {
    const LogFunctions own = log_functions();
    const bool is_own = loader.log == own.log;
    g_loader_log = is_own ? nullptr : loader.log;
    g_loader_log_exception = is_own ? nullptr : loader.log_exception;
    g_loader_log_exception_ptr = is_own ? nullptr : loader.log_exception_ptr;
}

}  // namespace zuxa
