#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/gui_module.h"
#include "platform/parent_console.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A verb prints to the console it was started from; the window alone never takes one.
    if (!args.empty()) zuxa::platform::use_parent_console();
    if (const auto status = zuxa::run_command_line(args, std::cout, std::cerr)) return *status;
    // The window, and the libraries only it needs, are loaded only now.
    const int status = zuxa::run_gui_from_module();
    // Everything of ours has ended (the log writes each line through). Qt Multimedia's
    // PulseAudio engine is torn down by a static destructor that races libpulse's own thread
    // and now and then aborts the process: skip the static destructors.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
