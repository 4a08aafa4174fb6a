// Typing rates per keyboard layout, into the recording client and into a real xterm, with
// `xdotool type` beside them for the samples outside the layout; prints them and never fails.
// After each layout: whether the keymap is the layout's own again once the borrowed keycodes
// have been given back. The floor for characters outside the layout is 1,000 chars/s.
// Run: scripts/test-desktop build/bench/typing_bench ["us intl"]   (one layout by its name)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_helpers.h"
#include "platform/input_synthesizer.h"
#include "platform/xterm_target.h"
#include "support/temp_dir.h"

using namespace zuxa;
using Clock = std::chrono::steady_clock;

namespace {

struct Layout {
    // Printed in the table and compared as a whole with the command line argument.
    const char* name;
    // Arguments added after the setxkbmap command itself.
    std::vector<std::string> setxkbmap;
    // Counted from zero, as XkbLockGroup takes it: 1 selects "ru" in "us,ru".
    unsigned int group;
    std::string own;  // a sentence the layout has every character of
};

const std::vector<Layout> LAYOUTS = {
    {"us", {"-layout", "us"}, 0, "The quick brown fox jumps over the lazy dog, 0123456789! "},
    {"de", {"-layout", "de"}, 0, "Grüße aus Köln: Äpfel, Öl, Übermaß zu 5 € {x} [y] @z "},
    {"fr", {"-layout", "fr"}, 0, "Très bientôt à Noël, où ça ? 0123456789 € "},
    {"ru", {"-layout", "ru"}, 0, "Съешь же ещё этих мягких булок, да выпей чаю 0123456789 "},
    {"us intl", {"-layout", "us", "-variant", "intl"}, 0, "It's \"quoted\" ~ ^ `x` á é ñ ç ß 42 "},
    {"us,ru (2nd group)", {"-layout", "us,ru"}, 1, "Жук and the fox, ёж? 42 Привет world "},
};

// Counts UTF-8 characters by leaving out continuation bytes, which have the form 10xxxxxx. "é" is
// the bytes C3 A9 and counts once; "€" has three bytes and also counts once.
size_t characters(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Adds whole copies, so the result can be longer than asked: the 49 characters of the ASCII
// sentence become 21 copies, or 1,029 characters, for a minimum of 1,000. The piece must not be
// empty, or the loop would not end.
std::string repeated(const std::string& piece, size_t at_least_chars) {
    std::string out;
    while (characters(out) < at_least_chars) out += piece;
    return out;
}

// Every key's keysyms and type, as the keyboard extension has them.
std::vector<unsigned long> keymap() {
    // Flattened into one list of numbers so that two readings can be compared with ==. It stays
    // empty if the display or the map cannot be read.
    std::vector<unsigned long> keys;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return keys;
    XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    for (int kc = xkb ? xkb->min_key_code : 1; xkb && kc <= xkb->max_key_code; ++kc) {
        const XkbSymMapRec& map = xkb->map->key_sym_map[kc];
        // The group info and the type of the first group go in ahead of the keysyms, so a key
        // whose symbols are unchanged but whose groups or type differ still shows up in the
        // comparison.
        keys.insert(keys.end(), {map.group_info, map.kt_index[0]});
        const KeySym* syms = XkbKeySymsPtr(xkb, kc);
        // The symbols are copied out here because syms points into the description that is freed
        // below.
        keys.insert(keys.end(), syms, syms + XkbKeyNumSyms(xkb, kc));
    }
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(dpy);
    return keys;
}

// Makes one group of the current layout the active one. main calls it after setxkbmap, when the
// groups of the new layout exist.
void lock_group(unsigned int group) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    XkbLockGroup(dpy, XkbUseCoreKbd, group);
    // Waits until the server has handled the request, so the typing that follows meets the new
    // group.
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

struct Figure {
    double chars_per_second;
    // Whether the target held exactly the expected text once the wait was over. A rate with lost
    // or wrong characters is still printed, marked "NO".
    bool exact;
};

// The same text typed by `xdotool type` (its default pacing) into the focused target.
template <typename Target>
Figure xdotool_type(const Target& target, const std::string& text) {
    const auto start = Clock::now();
    // The "--" ends the options, so a text starting with a dash would still be typed. Starting the
    // process counts towards the time.
    test::run({"xdotool", "type", "--", text});
    target.wait_for_text(text);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {characters(text) / seconds, target.text() == text};
}

template <typename Target>
Figure one_request(platform::InputSynthesizer& synth, const Target& target,
                   const std::string& already, const std::string& text) {
    // The target may hold text from earlier samples, so the wait and the check use the whole
    // content, while the rate counts the new text alone.
    const std::string expected = already + text;
    const auto start = Clock::now();
    synth.type_text(text);
    target.wait_for_text(expected);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {characters(text) / seconds, target.text() == expected};
}

// As the session types: one request per word, a space key between words (its own 50 ms pauses
// between words left out).
template <typename Target>
Figure word_by_word(platform::InputSynthesizer& synth, const Target& target,
                    const std::string& already, const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        // A space is a single byte that does not occur inside a longer UTF-8 character, so cutting
        // here cannot split one.
        const size_t space = text.find(' ', at);
        const size_t end = space == std::string::npos ? text.size() : space;
        // Empty pieces from a trailing space or from two spaces in a row are dropped. "a b " gives
        // the words "a" and "b".
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::string typed;
    const auto start = Clock::now();
    for (size_t i = 0; i < words.size(); ++i) {
        synth.type_text(words[i]);
        typed += words[i];
        // No space follows the last word, so typed can be shorter than text: "a b " is typed as "a
        // b". The wait, the rate and the check therefore go by typed.
        if (i + 1 < words.size()) {
            synth.press_key("space");
            typed += " ";
        }
    }
    target.wait_for_text(already + typed);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {characters(typed) / seconds, target.text() == already + typed};
}

void print(const char* layout, const char* sample, const char* target, size_t chars,
           const Figure& f) {
    // The column widths match those of the heading printed in main.
    std::printf("%-18s %-34s %-8s %6zu %10.0f %6s\n", layout, sample, target, chars,
                f.chars_per_second, f.exact ? "yes" : "NO");
    // Shows each row as soon as it is measured, also when the output goes to a pipe or a file.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // A missing test desktop is reported and still ends with status 0.
    if (!test::desktop_available()) {
        std::printf("typing_bench: run it under scripts/test-desktop\n");
        return 0;
    }
    try {
        test::TempDir dir;
        auto synth = platform::create_input_synthesizer();
        const std::string ascii =
            repeated("The quick brown fox jumps over the lazy dog, 42! ", 1000);
        const std::string mixed =
            repeated("Grüße, Señor — “quoted” costs €5. Ü Æ Ø Å é ü ß ñ ‘x’ – … ", 300);
        const std::string unmapped =
            repeated("αβγδεζηθικλμνξοπρστυφχψω ΑΒΓΔ АБВГДЕЖЗ 日本語 ✓ ", 150);
        std::printf("Typing rates (XTest), characters per second\n");
        std::printf("%-18s %-34s %-8s %6s %10s %6s\n", "layout", "sample", "target", "chars",
                    "chars/s", "exact");
        // Counts across all layouts, so no two targets in the shared folder get the same name.
        int index = 0;
        for (const auto& layout : LAYOUTS) {
            // The name has to match in full; one that is not in LAYOUTS measures nothing.
            if (argc > 1 && std::string(argv[1]) != layout.name) continue;
            std::vector<std::string> command = {"setxkbmap"};
            command.insert(command.end(), layout.setxkbmap.begin(), layout.setxkbmap.end());
            // A layout that cannot be set is skipped, since its figures would belong to the layout
            // before it.
            if (test::run(command) != 0) {
                std::printf("%-18s setxkbmap failed\n", layout.name);
                continue;
            }
            lock_group(layout.group);
            // Has to be read after the layout is set and before anything is typed, because typing
            // may borrow keycodes. The check after the samples compares against this reading.
            const auto own_keymap = keymap();
            const std::string own = repeated(layout.own, 1000);
            struct Sample {
                const char* label;
                const std::string* text;
                bool words;
            };
            const Sample samples[] = {{"ASCII, one request", &ascii, false},
                                      {"the layout's own, one request", &own, false},
                                      {"the layout's own, word by word", &own, true},
                                      {"accented and symbols, one request", &mixed, false},
                                      {"42 distinct unmapped, one request", &unmapped, false},
                                      {"42 distinct unmapped, word by word", &unmapped, true}};
            for (const auto& sample : samples) {
                // A new client per sample starts empty, which is why nothing is passed as already
                // typed.
                test::TypingTarget client(dir.path(), "bench" + std::to_string(index++));
                const Figure f = sample.words ? word_by_word(*synth, client, "", *sample.text)
                                              : one_request(*synth, client, "", *sample.text);
                print(layout.name, sample.label, "client", characters(*sample.text), f);
            }
            for (const auto* text : {&mixed, &unmapped}) {
                test::TypingTarget client(dir.path(), "bench" + std::to_string(index++));
                const char* label = text == &mixed ? "accented and symbols, xdotool type"
                                                   : "42 distinct unmapped, xdotool type";
                print(layout.name, label, "client", characters(*text), xdotool_type(client, *text));
            }
            // One xterm takes all the samples of a layout, so its text grows from sample to
            // sample.
            test::XtermTarget xterm(dir.path(), "bench-xterm" + std::to_string(index++));
            std::string so_far;
            for (const auto& sample : samples) {
                const Figure f = sample.words ? word_by_word(*synth, xterm, so_far, *sample.text)
                                              : one_request(*synth, xterm, so_far, *sample.text);
                // Taken from what really arrived and not from what was expected, so a wrong
                // character in one sample does not make the following ones inexact as well.
                so_far = xterm.text();
                print(layout.name, sample.label, "xterm", characters(*sample.text), f);
            }
            // The keycodes may be given back some time after the last request, so the map is read
            // again and again for up to ten seconds.
            const bool restored =
                test::wait_until([&] { return keymap() == own_keymap; }, std::chrono::seconds(10));
            std::printf("%-18s keymap the layout's own again afterwards: %s\n", layout.name,
                        restored ? "yes" : "NO");
        }
        // Leave the desktop with the plain US layout and its first group after the last
        // measurement.
        test::run({"setxkbmap", "-layout", "us"});
        lock_group(0);
    } catch (const std::exception& e) {
        std::printf("typing_bench stopped: %s\n", e.what());
    }
    return 0;
}
