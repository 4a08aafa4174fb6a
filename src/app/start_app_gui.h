#pragma once

namespace zuxa {

// The whole program: file log, fail-safe, settings, the window toolkit, the message sink, the
// dictation session and the main window; runs the event loop until the user quits. Returns the
// exit status: 0 after a quit (or when another instance already runs), 1 after a fatal failure
// during start-up.
int start_app_gui();

}  // namespace zuxa
