/*
 * Finds voice commands in recognised text and carries them out. detect_command reduces a phrase to
 * lower-case words, looks for the wake word and picks a command name; execute_command takes such a
 * name and presses keys, scrolls, switches storing or speaks the selection, telling the outcome
 * through the callback. last_phrase_ links the commands: scratching erases that phrase by
 * backspaces, so a command that types something gives it up first and leaves the reason for a
 * later refusal.
 */
#include "speech/voice_commands.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "platform/clipboard.h"
#include "platform/input_synthesizer.h"
#include "platform/selection_reader.h"
#include "shell/file_logger.h"
#include "speech/speech_service.h"
#include "speech/speech_text.h"
#include "text/utf8.h"

namespace zuxa {

namespace {
// The newer commands are said on their own: these words right after the wake word, perhaps
// with "please" at the end. Heard anywhere in a phrase they would swallow ordinary sentences
// ("put the tuna on my tab").
constexpr std::pair<std::string_view, std::string_view> STANDALONE_COMMANDS[] = {
    {"new line", "new_line"},
    {"new paragraph", "new_paragraph"},
    {"tab", "tab"},
    {"scratch that", "scratch_that"},
    {"undo that", "scratch_that"},
    {"off the record", "off_the_record"},
    {"go off the record", "off_the_record"},
    {"on the record", "on_the_record"},
    {"back on the record", "on_the_record"},
    {"go on the record", "on_the_record"},
    {"go back on the record", "on_the_record"},
};
constexpr std::string_view POLITE_ENDING = "please";
}  // namespace

// Returns the lower-cased text and its words. Whatever is neither an ASCII letter nor white space
// becomes a blank, digits and accented letters included, so "Scroll-up, 2!" yields the words
// "scroll" and "up".
std::pair<std::string, std::vector<std::string>> VoiceCommands::normalize_text(
    std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const char32_t c = text::next_code_point(text, pos);
        if (c >= 'A' && c <= 'Z') {
            cleaned.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c >= 'a' && c <= 'z') {
            cleaned.push_back(static_cast<char>(c));
        } else if (speech_text::is_white_space(c)) {
            // Copied as its original bytes, since white space may take several; split_words
            // decodes it again.
            cleaned.append(text.substr(here, pos - here));
        } else {
            cleaned.push_back(' ');
        }
    }
    std::vector<std::string> tokens = speech_text::split_words(cleaned);
    return {std::move(cleaned), std::move(tokens)};
}

// Edit distance over bytes, keeping just two rows of the table. For "cat" and "cart" the longer
// word gives the rows: the first row is 0 1 2 3, the last 4 3 2 1, and its final cell, 1, is the
// result.
int VoiceCommands::_levenshtein(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    if (a.empty()) return static_cast<int>(b.size());
    if (b.empty()) return static_cast<int>(a.size());
    // The distance is the same in both directions, so swapping only makes the rows shorter.
    if (a.size() < b.size()) std::swap(a, b);  // rows over the longer word, columns the shorter
    std::vector<int> previous(b.size() + 1);
    std::vector<int> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // The last swap moved the finished row into previous.
    return previous[b.size()];
}

// Lower-cases the token itself, so it also works on words that did not pass through
// normalize_text. A few wrong letters, up to MAX_WAKE_DISTANCE, still count as the wake word.
bool VoiceCommands::is_wake_word(std::string_view token) {
    std::string lower(token);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return _levenshtein(lower, WAKE_WORD) <= MAX_WAKE_DISTANCE;
}

std::optional<DetectedCommand> VoiceCommands::detect_command(std::string_view text) {
    const auto tokens = normalize_text(text).second;
    const auto has = [&tokens](std::string_view word) {
        return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
    };
    // The wake word may stand anywhere in the phrase for the commands tested here; only the
    // standalone ones need it in front.
    if (std::none_of(tokens.begin(), tokens.end(),
                     [](const std::string& token) { return is_wake_word(token); })) {
        return std::nullopt;
    }
    // The order of the tests decides when several match: "enter" wins over scrolling, and a phrase
    // with "scroll", "up" and "down" scrolls up.
    if (has("enter")) return DetectedCommand{"enter", {}};
    if (has("scroll") && has("up"))
        return DetectedCommand{"scroll_up", {{"amount", SCROLL_AMOUNT}}};
    if (has("scroll") && has("down")) {
        return DetectedCommand{"scroll_down", {{"amount", SCROLL_AMOUNT}}};
    }
    if ((has("speak") || has("read")) &&
        (has("selection") || has("selected") || has("this") || has("text"))) {
        return DetectedCommand{"speak_selection", {}};
    }
    // Comes last, so a phrase that also holds the words of a command above goes to that one.
    return _detect_standalone_command(tokens);
}

std::optional<DetectedCommand> VoiceCommands::_detect_standalone_command(
    const std::vector<std::string>& tokens) {
    // Needs the wake word first and at least one word after it.
    if (tokens.size() < 2 || !is_wake_word(tokens.front())) return std::nullopt;
    std::size_t end = tokens.size();
    // With "new line please" after the wake word, end drops from 4 to 3 and words becomes "new
    // line". If "please" is all that follows, words stays empty and matches no entry.
    if (tokens[end - 1] == POLITE_ENDING) --end;
    std::string words;
    for (std::size_t i = 1; i < end; ++i) {
        if (!words.empty()) words += ' ';
        words += tokens[i];
    }
    // The whole remainder must equal an entry, so one extra word means no command.
    for (const auto& [spoken, name] : STANDALONE_COMMANDS) {
        if (words == spoken) return DetectedCommand{std::string(name), {}};
    }
    return std::nullopt;
}

// The input is a provider that is called anew for each command. Clipboard, synthesizer and
// selection reader may be null; each is checked before use.
VoiceCommands::VoiceCommands(Callback callback, InputProvider input,
                             std::shared_ptr<platform::Clipboard> clipboard,
                             std::shared_ptr<speech::Synthesizer> synthesizer, Sleeper sleep,
                             std::shared_ptr<platform::SelectionReader> selection)
    : callback_(std::move(callback)),
      input_(std::move(input)),
      clipboard_(std::move(clipboard)),
      synthesizer_(std::move(synthesizer)),
      sleep_(std::move(sleep)),
      selection_(std::move(selection)) {}

// False means only that the name is unknown. A command that failed still returns true, and its
// error goes to the callback.
bool VoiceCommands::execute_command(const std::string& name,
                                    const std::optional<CommandArguments>& arguments) {
    if (std::find(std::begin(COMMAND_NAMES), std::end(COMMAND_NAMES), name) ==
        std::end(COMMAND_NAMES)) {
        return false;
    }
    // Falls back to SCROLL_AMOUNT both without arguments and when they hold no "amount".
    const auto amount = [&arguments] {
        if (!arguments) return SCROLL_AMOUNT;
        const auto found = arguments->find("amount");
        return found == arguments->end() ? SCROLL_AMOUNT : found->second;
    };
    try {
        if (name == "enter") {
            // Comes before the key press, here and in the branches below: should the press throw,
            // the key may already have gone out, and backspaces counted for the phrase alone would
            // erase the wrong text.
            _typed_after_phrase("Enter was pressed after it");
            input_().press_key("enter");
            callback_("Command: Enter pressed");
        } else if (name == "new_line" || name == "new_paragraph") {
            _typed_after_phrase(name == "new_line" ? "a new line was typed after it"
                                                   : "a new paragraph was typed after it");
            input_().press_key("enter");
            if (name == "new_paragraph") input_().press_key("enter");
            callback_(name == "new_line" ? "Command: New line" : "Command: New paragraph");
        } else if (name == "tab") {
            _typed_after_phrase("a tab was typed after it");
            input_().press_key("tab");
            callback_("Command: Tab");
        } else if (name == "scratch_that") {
            _scratch_that();
        } else if (name == "off_the_record" || name == "on_the_record") {
            const bool on = name == "on_the_record";
            if (!hooks_.set_on_record)
                throw std::runtime_error("the session cannot switch storing");
            // Throwing above for a missing hook lets the handler below report it like any other
            // failure.
            hooks_.set_on_record(on);
            callback_(on ? "Command: On the record: utterances are stored again"
                         : "Command: Off the record: utterances are typed but not stored");
        } else if (name == "scroll_up") {
            input_().scroll(amount());
            callback_("Command: Scrolled up");
        } else if (name == "scroll_down") {
            // The same amount with its sign turned: positive scrolls up, negative down.
            input_().scroll(-amount());
            callback_("Command: Scrolled down");
        } else {
            // Every listed name not tested above ends up here, so a new command needs its own
            // branch before this one.
            std::string selected = _get_selected_text();
            if (selected.empty()) {
                callback_("Command: No selected text to speak");
            } else {
                if (speech_text::count_characters(selected) > MAX_SPOKEN_CHARACTERS) {
                    std::size_t end = 0;
                    // Decoding finds the byte where the first MAX_SPOKEN_CHARACTERS characters
                    // end, so the cut never falls inside one. The count above ensures that there
                    // are enough of them.
                    for (std::size_t i = 0; i < MAX_SPOKEN_CHARACTERS; ++i)
                        text::next_code_point(selected, end);
                    selected.resize(end);
                    const std::string limit = std::to_string(MAX_SPOKEN_CHARACTERS);
                    callback_("Command: The selection is longer than " + limit +
                              " characters; reading the first " + limit);
                }
                _speak_text(selected);
                callback_("Command: Spoke selected text");
            }
        }
    } catch (const std::exception& error) {
        callback_("Error executing command '" + name + "': " + error.what());
    } catch (...) {
        callback_("Error executing command '" + name + "': unknown failure");
    }
    return true;
}

void VoiceCommands::_typed_after_phrase(std::string reason) {
    // The reason is set only while a phrase is there to lose. After Enter and then a tab, the
    // stored reason is still the one for Enter.
    if (last_phrase_) not_scratched_because_ = std::move(reason);
    last_phrase_.reset();
}

void VoiceCommands::_scratch_that() {
    if (!last_phrase_) {
        callback_(not_scratched_because_ ? "Command: Not scratched: " + *not_scratched_because_
                                         : std::string("Command: Nothing to scratch"));
        return;
    }
    // A copy, because last_phrase_ is reset below while the phrase's fields are still needed.
    const TypedPhrase phrase = *last_phrase_;
    // A phrase that typed nothing needs no window check; only its record is marked.
    if (phrase.characters > 0) {
        // The user's own keys or clicks since: the backspaces would eat their text, not ours.
        if (hooks_.user_input_since_phrase && hooks_.user_input_since_phrase()) {
            last_phrase_.reset();
            callback_("Command: Not scratched: something was typed after it");
            return;
        }
        platform::InputSynthesizer& input = input_();
        const std::optional<std::uint64_t> focus = input.focused_window();
        // Both windows must be known, since backspaces sent to the wrong one would erase other
        // text. This refusal and the next keep last_phrase_, so the command can be said again once
        // the focus is back.
        if (!phrase.window || !focus) {
            callback_("Command: Not scratched: the window the phrase went to cannot be told");
            return;
        }
        if (*focus != *phrase.window) {
            callback_(
                "Command: Not scratched: the focus is no longer in the window the phrase "
                "went to");
            return;
        }
        // Taken before the first key: a failure half-way must not erase more on a retry.
        last_phrase_.reset();
        // One backspace for each character counted when the phrase was typed, spaces included.
        for (std::size_t i = 0; i < phrase.characters; ++i) input.press_key("backspace");
    }
    last_phrase_.reset();
    // Marked only after the erasing, so a key press that throws leaves the record unmarked.
    // Without a stored row or a hook there is nothing to mark, and the success message follows.
    if (phrase.utterance && hooks_.mark_scratched && !hooks_.mark_scratched(*phrase.utterance)) {
        callback_("Command: Scratched the last phrase, but its record was not found to mark");
        return;
    }
    callback_("Command: Scratched the last phrase");
}

std::string VoiceCommands::_get_selected_text() {
    // A selection reader, when given, is used alone: an empty answer or an exception from it does
    // not lead to the clipboard route.
    if (selection_) return speech_text::trim(selection_->read_selection());
    return _get_selected_text_via_clipboard();
}

std::string VoiceCommands::_get_selected_text_via_clipboard() {
    // Read before anything is pressed: if this throws, the clipboard is unchanged and needs no
    // restoring.
    const std::string previous = _get_clipboard_text();
    // Swallows its own failures, because it also runs while another exception is being handled,
    // and that one must reach the caller.
    const auto restore = [this, &previous] {
        try {
            _set_clipboard_text(previous);
        } catch (const std::exception& error) {
            log_exception(error, "restoring the clipboard");
        } catch (...) {
        }
    };
    std::string copied;
    try {
        input_().press_copy();
        // The focused program handles the copy keys in its own time; reading at once could still
        // find the old text.
        sleep_(COPY_WAIT);
        copied = _get_clipboard_text();
    } catch (...) {
        restore();
        // Passes the original failure on to execute_command, which reports it.
        throw;
    }
    restore();
    return speech_text::trim(copied);
}

std::string VoiceCommands::_get_clipboard_text() {
    if (!clipboard_) throw std::runtime_error("no clipboard facility");
    return clipboard_->get_text();
}

void VoiceCommands::_set_clipboard_text(const std::string& text) {
    if (!clipboard_) throw std::runtime_error("no clipboard facility");
    clipboard_->set_text(text);
}

void VoiceCommands::_speak_text(const std::string& text) {
    if (!synthesizer_) {
        callback_("Speech synthesizer unavailable");
        return;
    }
    try {
        // Catches only a failure to start; later ones go to the synthesizer's own error handler.
        synthesizer_->speak_text_async(text);
    } catch (const std::exception& error) {
        callback_(std::string("Error speaking text: ") + error.what());
    }
}

}  // namespace zuxa
