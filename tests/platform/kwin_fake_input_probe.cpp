// Sets up typing through KWin's fake input as a program of its own would, so that KWin judges
// it by its own .desktop entry (or the lack of one), and types its argument when it may.
// Prints "typed" or the error. Usage: kwin_fake_input_probe <text>
#include <cstdio>

#include "platform/input_synthesizer.h"
#include "platform/wayland/wayland_backend.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <text>\n", argv[0]);
        return 2;
    }
    try {
        zuxa::platform::create_kwin_fake_input_synthesizer()->type_text(argv[1]);
        std::printf("typed\n");
        return 0;
    } catch (const zuxa::platform::InputError& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
}
