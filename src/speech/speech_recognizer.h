#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "speech/speech_service.h"
#include "speech/usage_stats.h"
#include "speech/voice_commands.h"
#include "store/utterance_queue.h"

namespace zuxa {

class Database;
struct Settings;
namespace platform {
class AppSnapshot;
class Clipboard;
class InputSynthesizer;
class SelectionReader;
}  // namespace platform

// What the session is built from. Every empty member but the speech service means the real
// thing of this system.
struct SpeechRecognizerDeps {
    std::shared_ptr<speech::SpeechServiceFactory> speech_factory;  // required: the app's choice
    std::shared_ptr<platform::InputSynthesizer> input;             // create_input_synthesizer()
    std::shared_ptr<platform::AppSnapshot> app_tracker;            // AppTracker
    std::shared_ptr<platform::Clipboard> clipboard;                // create_clipboard()
    // create_selection_reader(); where that gives none, read-aloud copies through the clipboard.
    std::shared_ptr<platform::SelectionReader> selection;
    std::function<std::chrono::system_clock::time_point()> now;  // the system clock
    VoiceCommands::Sleeper sleep;                                // std::this_thread::sleep_for
    std::string db_path = "zuxa.db";
    // Where utterances wait when the store does not take them (the per-user folder as fallback).
    UtteranceQueueOptions utterance_queue;
    std::string stt_host;  // empty: the service's own hosts
    std::string tts_host;
    bool off_the_record = false;  // storing off from the start

    // The real pieces with the service hosts from the settings.
    static SpeechRecognizerDeps from_settings(const Settings& settings);
};

// The dictation session: continuous recognition while listening; every recognised utterance is
// a voice command or is recorded, counted, typed into the focused application and reported.
//
// Threads: start, stop and the writing-mode switch come from the window thread; results and
// cancellations from the speech layer's callback thread. Results are handled one at a time.
class SpeechRecognizer {
  public:
    using Callback = std::function<void(const std::string&)>;

    static constexpr std::chrono::milliseconds WORD_PAUSE{50};

    // Throws when the store cannot be opened, the speech key setting is empty or no speech
    // service is given.
    explicit SpeechRecognizer(Callback callback, SpeechRecognizerDeps deps = {});
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // Reports and rethrows a failure, leaving the session idle. Does nothing while listening.
    void start();
    // Ends listening and adds the period to the total time at once; the recogniser's bounded
    // wait for the phrases still on their way runs in the background, and those phrases are
    // handled as usual. Never waits for the service.
    void stop();
    // Waits until the background part of every stop has ended (tests). False on time-out.
    bool wait_stopped(std::chrono::milliseconds timeout);
    // Results while running; `handle_result` ignores them while idle.
    void handle_result(const speech::RecognitionResult& evt);
    // Called after a cancellation of the current period has been reported (on the callback
    // thread); the session stays listening.
    void set_cancel_listener(std::function<void(const speech::CancellationDetails&)> listener);
    // Called (on the callback thread) while listening when the connection waits to be taken
    // up again (true) and when it works again (false).
    void set_reconnect_listener(std::function<void(bool retrying)> listener);
    void update_usage_display();

    // Off the record: utterances are still typed and reported, but nothing is stored (so
    // nothing reaches the digests). From any thread; the listener hears every change.
    void set_on_record(bool on);
    bool on_record() const { return on_record_.load(); }
    void set_record_listener(std::function<void(bool)> listener);

    std::optional<DetectedCommand> detect_command(std::string_view text) const {
        return VoiceCommands::detect_command(text);
    }
    bool execute_command(const std::string& name, const std::optional<CommandArguments>& arguments);

    UsageStats usage_stats() const;
    // Null when speech output could not be created.
    const std::shared_ptr<speech::Synthesizer>& synthesizer() const { return synthesizer_; }
    const speech::SpeechConfig& speech_config() const { return speech_config_; }
    platform::AppSnapshot& app_tracker() const { return *app_tracker_; }
    VoiceCommands& voice_commands() { return *voice_commands_; }

    const Callback callback;
    std::atomic<bool> running{false};
    // Read once per utterance just before typing; the main window flips it.
    std::atomic<bool> writing_enabled{true};
    // The program's one store, shared with the AI processor and the windows.
    const std::shared_ptr<Database> database;

  private:
    // One listening period, from a start to the end of its stop. Results of a period that
    // stopped and was followed by a newer start are only recorded (never typed as new), and
    // results after the period's stop has ended are ignored.
    struct Period {
        enum class State { Live, Stale, Closed };
        std::atomic<State> state{State::Live};
    };
    struct Stopping;

    platform::InputSynthesizer& _input();
    // The number of characters that reached the window.
    std::size_t _type_words(const std::string& text);
    void _handle(const speech::RecognitionResult& evt);
    void _on_result(const std::shared_ptr<Period>& period, const speech::RecognitionResult& evt);
    void _record_stale(const speech::RecognitionResult& evt);
    void _handle_canceled(const std::shared_ptr<Period>& period,
                          const speech::CancellationDetails& details);
    void _reap_stopped(bool abort);
    void _report_safely(const std::string& line) noexcept;

    std::unique_ptr<UtteranceQueue> utterances_;
    std::shared_ptr<platform::AppSnapshot> app_tracker_;
    std::shared_ptr<speech::SpeechServiceFactory> speech_factory_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::shared_ptr<platform::SelectionReader> selection_;
    std::function<std::chrono::system_clock::time_point()> now_;
    VoiceCommands::Sleeper sleep_;

    const std::string service_region_ = "eastus";
    speech::SpeechConfig speech_config_;
    std::shared_ptr<speech::Synthesizer> synthesizer_;
    std::unique_ptr<VoiceCommands> voice_commands_;

    std::mutex input_mutex_;
    std::shared_ptr<platform::InputSynthesizer> input_;

    std::mutex lifecycle_mutex_;  // start and stop
    std::shared_ptr<speech::ContinuousRecognizer> speech_recognizer_;
    std::shared_ptr<Period> period_;
    std::vector<std::unique_ptr<Stopping>> stopping_;  // stops finishing in the background

    std::mutex listener_mutex_;
    std::function<void(const speech::CancellationDetails&)> cancel_listener_;
    std::function<void(bool)> reconnect_listener_;
    std::function<void(bool)> record_listener_;
    std::atomic<bool> on_record_{true};

    std::mutex handling_mutex_;  // one result or cancellation at a time

    mutable std::mutex usage_mutex_;  // held only to change or copy
    UsageStats usage_stats_;
};

}  // namespace zuxa
