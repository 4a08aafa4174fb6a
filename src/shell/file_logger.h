#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zuxa {

// How the process was started; decides where the log file lies. ZUXA_LOG_DIR, when set and not
// empty, overrides all of it (tests point the log into their own folder).
struct LogLocation {
    // Set for an installed run: the full path of the installed executable.
    std::optional<std::filesystem::path> executable;
    // Folder of the program's own code, used in a development run.
    std::filesystem::path source_dir;
    // "windows", "darwin" or anything else (treated as a Unix home-folder layout).
    std::string os_type;
    std::optional<std::string> home;            // user's home folder
    std::optional<std::string> local_appdata;   // LOCALAPPDATA on Windows
    std::optional<std::string> xdg_state_home;  // XDG_STATE_HOME elsewhere

    // The per-user folder for the log and other state: "Zuxa" in LOCALAPPDATA (or the home
    // folder) on Windows, "Library/Application Support/Zuxa" on macOS, "zuxa" in
    // $XDG_STATE_HOME (~/.local/state when unset or not absolute) elsewhere. Throws
    // std::runtime_error when the home folder it needs is unknown, rather than taking a folder
    // relative to the working directory.
    std::filesystem::path per_user_folder() const;

    // Reads the running process: a development run when the executable lies inside the source
    // tree (the build folders), an installed run otherwise.
    static LogLocation from_process();
    // The same, with the executable's path as the OS reports it (empty: unknown).
    static LogLocation from_process(const std::filesystem::path& executable);
};

// The appending text log of the whole program. One lock serialises every write to the file.
// Construction decides the path, opens the file sink (taking it over from any earlier logger),
// writes the start banner, and, unless told otherwise, installs the unhandled-failure hook and
// the console tee.
class FileLogger {
  public:
    explicit FileLogger(std::string log_filename = "app_log.txt",
                        LogLocation location = LogLocation::from_process(),
                        bool install_process_hooks = true);
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    void log(const std::string& message, const std::string& level = "INFO") noexcept;
    void log_exception(const std::exception& error, const std::string& context = "") noexcept;
    void log_exception(std::exception_ptr error, const std::string& context = "") noexcept;

    // Appends one tee line ("time - INFO - text") to the file, under the same lock.
    void append_console_line(const std::string& text) noexcept;

    const std::string& log_filename() const { return log_filename_; }
    const std::filesystem::path& log_file_path() const { return log_file_path_; }

  private:
    static std::filesystem::path _decide_path(const std::string& log_filename,
                                              const LogLocation& location);
    void _write_banner(const LogLocation& location);

    std::string log_filename_;
    std::filesystem::path log_file_path_;
    struct Sink;
    std::unique_ptr<Sink> sink_;
};

// Process-wide logger.
std::shared_ptr<FileLogger> initialize_logging(const std::string& log_filename = "app_log.txt");
std::shared_ptr<FileLogger> initialize_logging(const std::string& log_filename,
                                               const LogLocation& location);
// Without the process hooks (console tee, failure hook): for command-line verbs, whose standard
// output is data and must not be copied into the log.
std::shared_ptr<FileLogger> initialize_logging(const std::string& log_filename,
                                               const LogLocation& location,
                                               bool install_process_hooks);
std::shared_ptr<FileLogger> get_logger();
// For a command-line verb whose log file cannot be opened: from now on every line of the
// process-wide log goes to standard error, and no log file is tried again.
void log_to_standard_error();
void log(const std::string& message, const std::string& level = "INFO") noexcept;
void log_exception(const std::exception& error, const std::string& context = "") noexcept;
void log_exception(std::exception_ptr error, const std::string& context = "") noexcept;

// The process-wide log functions above, as one copy of the shell has them. A module that
// carries a copy of its own (a Windows DLL links the static shell; nothing is shared by name
// there) is handed its loader's at load: from then on its log() and log_exception() run the
// loader's, so every line goes through the loader's one logger, file and lock, and the module
// never starts a logger (nor its banner and process hooks) of its own.
struct LogFunctions {
    void (*log)(const std::string& message, const std::string& level) noexcept;
    void (*log_exception)(const std::exception& error, const std::string& context) noexcept;
    void (*log_exception_ptr)(std::exception_ptr error, const std::string& context) noexcept;
};
// This copy's own.
LogFunctions log_functions();
// Makes this copy's process-wide log functions call `loader`'s. This copy's own functions undo
// it: a module that shares its loader's symbols (ELF) is handed the very functions it has.
void log_through(const LogFunctions& loader) noexcept;

// "std::runtime_error" and the like, for failure reports.
std::string demangled_type_name(const std::exception& error);
// The report of a failure: "kind: message", then one "caused by" line per nested failure.
std::string failure_report(const std::exception& error);
std::string failure_report(std::exception_ptr error);

}  // namespace zuxa
