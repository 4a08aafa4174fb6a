#pragma once

namespace zuxa {

// Unhandled-failure hook: a terminate handler that writes "UNHANDLED EXCEPTION:" and the report
// of the failure in flight at ERROR to the file log, then hands over to the handler that was
// installed before it (the runtime's default report and abort). Installing twice is harmless.
void install_failure_hook();

}  // namespace zuxa
