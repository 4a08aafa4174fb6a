#pragma once

namespace zuxa::platform {

// For a command-line verb of a program that has no console of its own (zuxa.exe is a
// window-subsystem program on Windows, so that a start from the Start menu or at log-in opens no
// console window): whichever of standard input, output and error the process was not handed are
// joined to the console of the process that started it, when that one has a console. What it
// was handed (a pipe, a file, a console) stays as it is. Nothing to do elsewhere.
void use_parent_console();

}  // namespace zuxa::platform
