#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/typed_phrase.h"

namespace zuxa::speech {
class Synthesizer;
}
namespace zuxa::platform {
class Clipboard;
class InputSynthesizer;
class SelectionReader;
}  // namespace zuxa::platform

namespace zuxa {

using CommandArguments = std::map<std::string, int>;

struct DetectedCommand {
    std::string name;
    CommandArguments arguments;

    bool operator==(const DetectedCommand&) const = default;
};

// The spoken commands: the wake word "zuxa" (or a word close to it) with a keyword anywhere in
// the phrase presses Enter, scrolls or reads the selection aloud; said on their own after the
// wake word, the others type a line break, a paragraph break or a tab, take the last phrase
// back, or switch storing off and on. Runs on the speech callback thread inside
// the handling of one result; its one state is the phrase that "scratch that" would take back.
class VoiceCommands {
  public:
    using Callback = std::function<void(const std::string&)>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    // Gives the synthetic-input facility, or throws when it cannot be had.
    using InputProvider = std::function<platform::InputSynthesizer&()>;

    static constexpr std::string_view WAKE_WORD = "zuxa";
    static constexpr int MAX_WAKE_DISTANCE = 2;
    static constexpr int SCROLL_AMOUNT = 600;
    static constexpr std::chrono::milliseconds COPY_WAIT{150};
    // The most read aloud at once: about five minutes of speech, well inside what the speech
    // service renders for one request (ten minutes of audio, 64 KB of SSML even when every
    // character is escaped). A longer selection is cut, and the cut is reported.
    static constexpr std::size_t MAX_SPOKEN_CHARACTERS = 5000;

    static constexpr std::string_view COMMAND_NAMES[] = {
        "enter",         "scroll_up", "scroll_down",  "speak_selection", "new_line",
        "new_paragraph", "tab",       "scratch_that", "off_the_record",  "on_the_record"};

    // What the session lends the commands that act on it.
    struct SessionHooks {
        // Marks the stored row of a phrase taken back; false when it cannot be found.
        std::function<bool(const PendingUtterance&)> mark_scratched;
        // Storing on (true) or off (false).
        std::function<void(bool)> set_on_record;
        // True when the user pressed a key or a button after the last phrase began to be typed.
        std::function<bool()> user_input_since_phrase;
    };

    // Cleaned text (every character that is neither an ASCII letter nor white space made a
    // blank, lower case) and its tokens.
    static std::pair<std::string, std::vector<std::string>> normalize_text(std::string_view text);
    static int _levenshtein(std::string_view a, std::string_view b);
    static bool is_wake_word(std::string_view token);
    static std::optional<DetectedCommand> detect_command(std::string_view text);
    // The commands that count only as the whole phrase: the wake word first, then their words.
    static std::optional<DetectedCommand> _detect_standalone_command(
        const std::vector<std::string>& tokens);

    // `synthesizer` may be null (speech output could not be created). With a `selection`
    // reader (X11's PRIMARY) read-aloud asks it and leaves the clipboard alone; without one it
    // copies the selection through the clipboard.
    VoiceCommands(Callback callback, InputProvider input,
                  std::shared_ptr<platform::Clipboard> clipboard,
                  std::shared_ptr<speech::Synthesizer> synthesizer, Sleeper sleep,
                  std::shared_ptr<platform::SelectionReader> selection = nullptr);

    void set_session_hooks(SessionHooks hooks) { hooks_ = std::move(hooks); }

    // True for the command names above, also when carrying one out failed; false otherwise.
    bool execute_command(const std::string& name, const std::optional<CommandArguments>& arguments);

    // The session, after a phrase was typed whole (or recorded without typing); the next
    // "scratch that" takes it back.
    void phrase_typed(TypedPhrase phrase) {
        last_phrase_ = std::move(phrase);
        not_scratched_because_.reset();
    }
    // Something else reached the focused window, or a phrase was typed only in part: there is
    // nothing safe to take back.
    void forget_typed_phrase() {
        last_phrase_.reset();
        not_scratched_because_.reset();
    }
    // A key the commands typed after the last phrase: it can no longer be taken back, and a
    // "scratch that" says why.
    void _typed_after_phrase(std::string reason);

    // Erases what the last phrase typed (only while its window still has the focus), marks its
    // row, and reports why when it cannot.
    void _scratch_that();

    // The selected text, trimmed: from the selection reader, else through the clipboard.
    std::string _get_selected_text();
    // Copies the focused application's selection through the clipboard and gives the clipboard
    // its previous text back on every path.
    std::string _get_selected_text_via_clipboard();
    std::string _get_clipboard_text();
    void _set_clipboard_text(const std::string& text);
    void _speak_text(const std::string& text);

  private:
    Callback callback_;
    InputProvider input_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::shared_ptr<speech::Synthesizer> synthesizer_;
    Sleeper sleep_;
    std::shared_ptr<platform::SelectionReader> selection_;
    SessionHooks hooks_;
    std::optional<TypedPhrase> last_phrase_;
    std::optional<std::string> not_scratched_because_;
};

}  // namespace zuxa
