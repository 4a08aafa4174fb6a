/*
 * Keeps the program's log file: picks its folder, writes a start banner and appends one
 * timestamped entry per message. The free functions log and log_exception go through get_logger,
 * which creates a default logger on first use, while initialize_logging replaces the shared one.
 * Several FileLogger objects can exist at once, but g_sink_owner marks the one that may write
 * through its open stream; the others reopen their file for each message. Logging calls swallow
 * their failures, whereas constructing a logger can throw.
 */
#include "app/file_logger.h"

#include <cxxabi.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <typeinfo>
#include <utility>

#include "app/log_lock.h"

#include "app/build_info.h"

namespace zuxa {
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 5> LEVELS = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
const std::string BANNER_RULE(80, '=');

std::string upper(std::string s) {
    // Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
    // through.
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Ignores case and falls back to INFO for a name outside LEVELS: "warning" gives WARNING, "warn"
// gives INFO.
std::string level_name(const std::string& level) {
    const std::string up = upper(level);
    for (const char* name : LEVELS) {
        if (up == name) return name;
    }
    return "INFO";
}

// A variable that is set but empty comes back as an empty string, not as nothing, so a caller that
// cares must test for both.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::string platform_name(const std::string& os_type) {
    if (os_type == "windows") return "Windows";
    if (os_type == "darwin") return "Darwin";
    return "Linux";
}

// Compares whole path components after resolving links, so /src/app2 is not taken to be inside
// /src/app as a plain prefix test would have it. The empty last component that a trailing slash
// leaves in the parent is skipped.
bool is_within(const fs::path& child, const fs::path& parent) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(child, ec);
    const fs::path p = fs::weakly_canonical(parent, ec);
    auto ci = c.begin();
    for (auto pi = p.begin(); pi != p.end(); ++pi, ++ci) {
        if (pi->empty()) continue;
        if (ci == c.end() || *ci != *pi) return false;
    }
    return true;
}

}  // namespace

std::string current_time_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    {
        // std::localtime shares one buffer; the copy is taken under a lock.
        static std::mutex m;
        std::lock_guard lock(m);
        tm = *std::localtime(&now);
    }
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// One lock for all loggers in the process, since several may append to the same file. Being a
// local static, it is created on first use and is ready for code that logs during static
// initialization.
std::mutex& log_file_lock() {
    static std::mutex m;
    return m;
}

LogLocation LogLocation::from_process() {
    LogLocation loc;
    loc.source_dir = BUILD_SOURCE_DIR;
    loc.os_type = BUILD_OS_TYPE;
    loc.home = env(loc.os_type == "windows" ? "USERPROFILE" : "HOME");
    loc.local_appdata = env("LOCALAPPDATA");
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // A development run is one whose executable lies inside the source tree (the build folder).
    if (!ec && !exe.empty() && !is_within(exe, loc.source_dir)) loc.executable = exe;
    return loc;
}

struct FileLogger::Sink {
    std::ofstream out;
};

namespace {
// Guards g_logger and g_sink_owner. Code that needs both locks takes log_file_lock() first and
// this one second; the opposite order could deadlock.
std::mutex g_logger_mutex;
std::shared_ptr<FileLogger> g_logger;
FileLogger* g_sink_owner = nullptr;  // the logger whose file sink is live
}  // namespace

// Tries ZUXA_LOG_DIR first, then for an installed program its own folder or a per-user one, and
// for a development run the source tree. A folder named by the variable must be creatable: a
// failure throws instead of moving on to the next choice.
fs::path FileLogger::_decide_path(const std::string& log_filename, const LogLocation& location) {
    if (const auto dir = env("ZUXA_LOG_DIR"); dir && !dir->empty()) {
        fs::create_directories(*dir);
        return fs::path(*dir) / log_filename;
    }
    if (location.executable) {
        const fs::path folder = location.executable->parent_path();
        std::error_code ec;
        // Finds out whether the folder is writable by creating a file in it. The inner block
        // closes the probe before it is removed, and a probe that cannot be removed also rules the
        // folder out.
        const fs::path probe = folder / ".zuxa_log_test";
        bool ok = false;
        {
            std::ofstream f(probe);
            ok = f.good();
        }
        if (ok) ok = fs::remove(probe, ec) && !ec;
        if (ok) {
            fs::create_directories(folder, ec);
            return folder / log_filename;
        }
        fs::path fallback;
        if (location.os_type == "windows") {
            const std::string base = location.local_appdata.value_or(location.home.value_or("."));
            fallback = fs::path(base) / "Zuxa";
        } else if (location.os_type == "darwin") {
            fallback = fs::path(location.home.value_or(".")) / "Library" / "Application Support" /
                       "Zuxa";
        } else {
            fallback = fs::path(location.home.value_or(".")) / ".zuxa";
        }
        fs::create_directories(fallback);  // a failure here is fatal for start-up
        return fallback / log_filename;
    }
    fs::create_directories(location.source_dir);
    return location.source_dir / log_filename;
}

FileLogger::FileLogger(std::string log_filename, LogLocation location)
    : log_filename_(std::move(log_filename)),
      log_file_path_(_decide_path(log_filename_, location)),
      sink_(std::make_unique<Sink>()) {
    {
        std::lock_guard lock(log_file_lock());
        sink_->out.open(log_file_path_, std::ios::app | std::ios::binary);
        std::lock_guard glock(g_logger_mutex);
        g_sink_owner = this;  // earlier loggers stop writing through their sink
    }
    // Written after the block has released both locks, because log takes them again and they are
    // not recursive.
    _write_banner(location);
}

FileLogger::~FileLogger() {
    std::lock_guard lock(log_file_lock());
    std::lock_guard glock(g_logger_mutex);
    // A logger that has been replaced is no longer the owner and must leave its successor's claim
    // alone.
    if (g_sink_owner == this) g_sink_owner = nullptr;
}

void FileLogger::_write_banner(const LogLocation& location) {
    log(BANNER_RULE);
    log("Application started");
    log("Log file location: " + log_file_path_.string());
    log("Platform: " + platform_name(location.os_type));
    if (location.executable) {
        log("Running as executable: " + location.executable->string());
    } else {
        log("Running as script");
    }
    log(BANNER_RULE);
}

void FileLogger::log(const std::string& message, const std::string& level) noexcept {
    try {
        const std::string line = current_time_text() + " - " + level_name(level) + " - " + message + "\n";
        std::lock_guard lock(log_file_lock());
        bool written = false;
        {
            std::lock_guard glock(g_logger_mutex);
            if (g_sink_owner == this && sink_->out.is_open()) {
                sink_->out << line;
                // Flushing per message makes the good() test below cover this entry and not a
                // later one. After a failure the error state is cleared so that the next call can
                // try the stream again.
                sink_->out.flush();
                written = sink_->out.good();
                if (!written) sink_->out.clear();
            }
        }
        // Serves a failed stream and also a logger that no longer owns the sink, whose messages
        // still reach its own file this way.
        if (!written) {
            std::ofstream direct(log_file_path_, std::ios::app | std::ios::binary);
            direct << current_time_text() << " - " << level << " - " << message << "\n";
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

void FileLogger::append_console_line(const std::string& text) noexcept {
    try {
        // Goes around the sink but takes the same lock, so console lines and log entries do not
        // mix within a line.
        std::lock_guard lock(log_file_lock());
        std::ofstream f(log_file_path_, std::ios::app | std::ios::binary);
        f << current_time_text() << " - INFO - " << text << "\n";
    } catch (...) {
    }
}

std::string demangled_type_name(const std::exception& error) {
    // typeid on a reference to a polymorphic class gives the dynamic type, so a std::runtime_error
    // is named as such. The demangled name is allocated with malloc, hence std::free, which
    // accepts null.
    const char* mangled = typeid(error).name();
    int status = 0;
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string result = (status == 0 && name != nullptr) ? name : mangled;
    std::free(name);
    return result;
}

void FileLogger::log_exception(const std::exception& error, const std::string& context) noexcept {
    try {
        // For a std::runtime_error("disk full") the entry ends in "std::runtime_error: disk full"
        // on a line of its own. If building this report throws, the handler below tries a shorter
        // one without the type.
        std::string report = "Exception in " + context + ":\n";
        report += demangled_type_name(error) + ": " + error.what();
        log(report, "ERROR");
    } catch (...) {
        try {
            log("Exception in " + context + ": " + error.what(), "ERROR");
        } catch (...) {
        }
    }
}

void FileLogger::log_exception(std::exception_ptr error, const std::string& context) noexcept {
    try {
        // Rethrowing is the way to get at the exception behind the pointer; the handlers below
        // sort it by type. A null pointer is logged as an unknown failure.
        if (error) std::rethrow_exception(error);
        log("Exception in " + context + ":\nunknown failure", "ERROR");
    } catch (const std::exception& e) {
        log_exception(e, context);
    } catch (...) {
        log("Exception in " + context + ":\nunknown failure (not a std::exception)", "ERROR");
    }
}

std::shared_ptr<FileLogger> initialize_logging(const std::string& log_filename) {
    // The new logger takes over the sink while it is constructed, before it is published. If
    // construction throws, the shared logger stays in place.
    auto logger = std::make_shared<FileLogger>(log_filename);
    std::shared_ptr<FileLogger> previous;  // destroyed outside the lock
    {
        std::lock_guard lock(g_logger_mutex);
        previous = std::exchange(g_logger, logger);
    }
    return logger;
}

std::shared_ptr<FileLogger> get_logger() {
    {
        std::lock_guard lock(g_logger_mutex);
        if (g_logger) return g_logger;
    }
    // Built without holding g_logger_mutex, which the constructor locks itself. Two threads may
    // both get here; the first to store its logger wins. The loser's object is destroyed after the
    // guard declared below it has released the mutex, which its destructor needs.
    auto logger = std::make_shared<FileLogger>("app_log.txt");
    std::lock_guard lock(g_logger_mutex);
    if (!g_logger) g_logger = logger;
    return g_logger;
}

void log(const std::string& message, const std::string& level) noexcept {
    // get_logger can throw when it has to create the first logger, so the call is guarded here as
    // well.
    try {
        get_logger()->log(message, level);
    } catch (...) {
    }
}

void log_exception(const std::exception& error, const std::string& context) noexcept {
    try {
        get_logger()->log_exception(error, context);
    } catch (...) {
    }
}

void log_exception(std::exception_ptr error, const std::string& context) noexcept {
    try {
        get_logger()->log_exception(error, context);
    } catch (...) {
    }
}

}  // namespace zuxa
