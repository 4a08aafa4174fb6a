#pragma once

#include <functional>

namespace zuxa {

// Unhandled-failure hook: a terminate handler that writes "UNHANDLED EXCEPTION:" and the report
// of the failure in flight at ERROR to the file log, then hands over to the handler that was
// installed before it (the runtime's default report and abort). Installing twice is harmless.
void install_failure_hook();

// The fatal-error path of start-up: runs `steps`; a failure that escapes them is logged as
// "Exception in main application:" with its report and told on standard error. Returns the
// process's exit status: 0 when the steps returned, 1 after a failure.
int run_fatal_guarded(const std::function<void()>& steps);

}  // namespace zuxa
