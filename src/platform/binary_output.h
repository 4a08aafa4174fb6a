#pragma once

namespace zuxa::platform {

// Puts standard output into binary mode, so that what a command-line verb writes arrives byte for
// byte (Windows would otherwise turn every "\n" into "\r\n", and a CSV line end into "\r\r\n").
// Nothing to do elsewhere.
void set_stdout_binary();

// False when the process was started without standard output (closed, not redirected): the next
// file it opens would take that place, and what it writes to standard output would land there.
bool standard_output_is_open();

}  // namespace zuxa::platform
