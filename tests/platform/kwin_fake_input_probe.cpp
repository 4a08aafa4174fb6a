// Sets up typing through KWin's fake input as a program of its own would, so that KWin judges
// it by its own .desktop entry (or the lack of one), and types its argument when it may; with
// --any-path, through the first way the session's factory finds, as the program would.
// Prints "typed" or the error. Usage: kwin_fake_input_probe [--any-path] <text>
#include <cstdio>
#include <cstring>

#include "platform/input_synthesizer.h"
#include "platform/wayland/wayland_backend.h"

int main(int argc, char** argv) {
    const bool any_path = argc == 3 && std::strcmp(argv[1], "--any-path") == 0;
    if (argc != 2 && !any_path) {
        std::fprintf(stderr, "usage: %s [--any-path] <text>\n", argv[0]);
        return 2;
    }
    try {
        auto input = any_path ? zuxa::platform::create_input_synthesizer()
                              : zuxa::platform::create_kwin_fake_input_synthesizer();
        input->type_text(argv[argc - 1]);
        std::printf("typed\n");
        return 0;
    } catch (const zuxa::platform::InputError& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
}
