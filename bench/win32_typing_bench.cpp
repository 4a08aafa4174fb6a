// Typing under Wine: SendInput into an EDIT control of this program, read back from the control.
// Prints characters per second over the typing tests' texts and whether every run was exact.
// Run: scripts/test-desktop sh -c 'tests/win32/wine-test setup &&
//      tests/win32/wine-test run build/win32/win32_typing_bench.exe [rounds]'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/input_synthesizer.h"
#include "support/typing_texts.h"
#include "win32/win32_test_support.h"

int main(int argc, char** argv) {
    using namespace zuxa;
    using Clock = std::chrono::steady_clock;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    auto synth = platform::create_input_synthesizer();
    test::EditWindow target(L"zuxa typing bench");
    RECT r{};
    GetWindowRect(target.edit(), &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (!target.focus()) {
        std::fprintf(stderr, "the bench window did not get the focus\n");
        return 1;
    }
    size_t characters = 0, exact = 0, runs = 0;
    double send_seconds = 0, total_seconds = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& text : test::LINE_TEXTS) {
            SetWindowTextW(target.edit(), L"");
            const auto start = Clock::now();
            synth->type_text(text);
            const auto sent = Clock::now();
            const std::string got = target.wait_for_text(text);
            const auto done = Clock::now();
            send_seconds += std::chrono::duration<double>(sent - start).count();
            total_seconds += std::chrono::duration<double>(done - start).count();
            characters += test::widen(text).size();
            ++runs;
            if (got == text) ++exact;
        }
    }
    std::printf(
        "%zu characters (UTF-16 units) in %zu texts: %.0f per second typed and received "
        "(SendInput alone: %.0f per second); exact: %zu of %zu\n",
        characters, runs, characters / total_seconds, characters / send_seconds, exact, runs);
    return exact == runs ? 0 : 1;
}
