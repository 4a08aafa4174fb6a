#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/user_input_watcher.h"
#include "speech/speech_service.h"
#include "speech/typing_queue.h"
#include "speech/usage_stats.h"
#include "speech/vocabulary.h"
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
class UserInputWatcher;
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
    // Tells of the user's own key and button presses (create_user_input_watcher).
    std::function<std::unique_ptr<platform::UserInputWatcher>(platform::UserInputWatcher::Callback)>
        input_watcher;
    std::string db_path = "zuxa.db";
    // Where utterances wait when the store does not take them (the per-user folder as fallback).
    UtteranceQueueOptions utterance_queue;
    std::string stt_host;  // empty: the service's own hosts
    std::string tts_host;
    bool off_the_record = false;  // storing off from the start
    // Shows a line without keeping it in the file log: what was said off the record. Unset: such
    // lines go to the callback as any other (tests without a window).
    std::function<void(const std::string&)> show_unlogged;
    // The phrase list and the replacement list; empty paths: none.
    Vocabulary::Files vocabulary;

    // The real pieces with the service hosts from the settings.
    static SpeechRecognizerDeps from_settings(const Settings& settings);
};

// The dictation session: continuous recognition while listening; every recognised utterance is
// a voice command or is recorded, counted, typed into the focused application and reported.
//
// Threads: start, stop and the writing-mode switch come from the window thread and never wait
// for the speech service or a phrase; results and cancellations come from the speech layer's
// callback thread, which records each phrase the moment it arrives and hands the rest (typing,
// commands, reports) to the session's typing thread, one phrase at a time in arrival order.
class SpeechRecognizer {
  public:
    using Callback = std::function<void(const std::string&)>;

    static constexpr std::chrono::milliseconds WORD_PAUSE{50};

    // Throws when the store cannot be opened, the speech key setting is empty or no speech
    // service is given.
    explicit SpeechRecognizer(Callback callback, SpeechRecognizerDeps deps = {});
    // Quitting: a phrase being typed ends between two words, phrases not typed yet are not
    // typed; every phrase that arrived is in the store (or its journal) all the same.
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // Reports and rethrows a failure the speech layer gives at once, leaving the session idle;
    // later failures (the microphone, the connection) arrive as cancellations. Does nothing while
    // listening. Never waits for a recogniser of an earlier period, nor for its phrases: those
    // still arriving are recorded and no longer typed.
    void start();
    // Ends listening and adds the period to the total time at once; the recogniser's bounded
    // wait for the phrases still on their way runs in the background, and the recogniser is
    // released there too. A phrase being typed ends between two words, and then the period types
    // nothing more (the rest is recorded); when nothing was being typed, the phrases still on
    // their way are typed as usual. Never waits for the service.
    void stop();
    // Waits until the background part of every stop has ended (tests). False on time-out.
    bool wait_stopped(std::chrono::milliseconds timeout);
    // Waits until every phrase handed to the typing thread has been typed and reported (tests).
    bool wait_typed(std::chrono::milliseconds timeout) const;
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
    // stopped and was followed by a newer start (Stale), or whose stop has ended (Closed), are
    // only recorded, never typed.
    struct Period {
        enum class State { Live, Stale, Closed };
        explicit Period(std::uint64_t n) : number(n) {}
        const std::uint64_t number;  // ascending: a later start has a larger one
        std::atomic<State> state{State::Live};
    };
    struct Stopping;

    platform::InputSynthesizer& _input();
    bool _may_type(const Period& period) const;
    // The number of characters that reached the window.
    std::size_t _type_words(const Period& period, const std::string& text);
    void _on_result(const std::shared_ptr<Period>& period, const speech::RecognitionResult& evt);
    void _finish(const std::shared_ptr<Period>& period, const std::string& text, bool on_record,
                 const std::optional<PendingUtterance>& stored);
    void _carry_out(const std::shared_ptr<Period>& period, const DetectedCommand& command,
                    std::uint64_t tray_switches);
    // The record state the listener and on_record() show; storing itself follows storing_.
    void _show_on_record(bool on);
    void _handle_canceled(const std::shared_ptr<Period>& period,
                          const speech::CancellationDetails& details);
    void _release(std::shared_ptr<speech::ContinuousRecognizer> recognizer,
                  std::shared_ptr<Period> period, bool stop_first);
    void _reap_stopped(bool abort);
    void _report_safely(const std::string& line) noexcept;

    std::unique_ptr<UtteranceQueue> utterances_;
    std::shared_ptr<platform::AppSnapshot> app_tracker_;
    std::shared_ptr<speech::SpeechServiceFactory> speech_factory_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::shared_ptr<platform::SelectionReader> selection_;
    std::function<std::chrono::system_clock::time_point()> now_;
    VoiceCommands::Sleeper sleep_;
    std::function<void(const std::string&)> show_unlogged_;

    const std::string service_region_ = "eastus";
    speech::SpeechConfig speech_config_;
    std::shared_ptr<speech::Synthesizer> synthesizer_;
    std::unique_ptr<VoiceCommands> voice_commands_;
    // Shared with the recognisers, which ask it for the phrase list as they connect.
    std::shared_ptr<Vocabulary> vocabulary_;

    std::mutex input_mutex_;
    std::shared_ptr<platform::InputSynthesizer> input_;

    std::mutex lifecycle_mutex_;  // start and stop
    std::shared_ptr<speech::ContinuousRecognizer> speech_recognizer_;
    std::shared_ptr<Period> period_;
    std::uint64_t periods_started_ = 0;
    std::vector<std::unique_ptr<Stopping>> stopping_;  // stops finishing in the background

    std::mutex listener_mutex_;
    std::function<void(const speech::CancellationDetails&)> cancel_listener_;
    std::function<void(bool)> reconnect_listener_;
    std::function<void(bool)> record_listener_;
    std::atomic<bool> on_record_{true};
    // Whether a phrase is stored, read as it arrives: a spoken switch takes effect at its own
    // arrival, so the phrases said after it follow it even while earlier ones are being typed.
    std::atomic<bool> storing_{true};
    std::atomic<std::uint64_t> tray_switches_{0};  // a spoken switch older than one is not shown

    std::mutex arrival_mutex_;  // one result or cancellation at a time, in arrival order
    // Periods below this number type nothing more: a stop that cut their typing, a newer start,
    // or quitting.
    std::atomic<std::uint64_t> typing_from_{0};
    std::unique_ptr<TypingQueue> typing_;

    mutable std::mutex usage_mutex_;  // held only to change or copy
    UsageStats usage_stats_;

    // Presses by the user so far, and how many there were when the last phrase began to type.
    std::atomic<std::uint64_t> user_inputs_{0};
    std::atomic<std::uint64_t> phrase_input_mark_{0};
    // Last: it stops before what its callback touches goes.
    std::unique_ptr<platform::UserInputWatcher> input_watcher_;
};

}  // namespace zuxa
