#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/start_app_gui.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto status = zuxa::run_command_line(args, std::cout, std::cerr)) return *status;
    return zuxa::start_app_gui();
}
