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

// The spoken commands: the wake word "zuxa" (or a word close to it) with a keyword presses Enter,
// scrolls, or reads the selection aloud. Runs on the speech callback thread inside the handling
// of one result; keeps no state of its own.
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

    // Cleaned text (every character that is neither an ASCII letter nor white space made a
    // blank, lower case) and its tokens.
    static std::pair<std::string, std::vector<std::string>> normalize_text(std::string_view text);
    static int _levenshtein(std::string_view a, std::string_view b);
    static bool is_wake_word(std::string_view token);
    static std::optional<DetectedCommand> detect_command(std::string_view text);

    // `synthesizer` may be null (speech output could not be created). With a `selection`
    // reader (X11's PRIMARY) read-aloud asks it and leaves the clipboard alone; without one it
    // copies the selection through the clipboard.
    VoiceCommands(Callback callback, InputProvider input,
                  std::shared_ptr<platform::Clipboard> clipboard,
                  std::shared_ptr<speech::Synthesizer> synthesizer, Sleeper sleep,
                  std::shared_ptr<platform::SelectionReader> selection = nullptr);

    // True for the four command names, also when carrying one out failed; false otherwise.
    bool execute_command(const std::string& name, const std::optional<CommandArguments>& arguments);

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
};

}  // namespace zuxa
