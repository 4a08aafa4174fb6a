#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zuxa::platform {

struct ProcessResult {
    bool started = false;    // false: the program could not be started (see error)
    bool timed_out = false;  // killed after the time-out
    int exit_code = -1;
    std::string stdout_text;
    std::string error;
};

// Runs `program` with `args` (never through a shell), feeding `stdin_text` when given and
// capturing standard output. With a time-out the process is killed when it runs longer.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& stdin_text = std::nullopt,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace zuxa::platform
