#include "speech/speech_recognizer.h"

#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/app_snapshot.h"
#include "platform/app_tracker.h"
#include "platform/clipboard.h"
#include "platform/input_synthesizer.h"
#include "platform/selection_reader.h"
#include "shell/config.h"
#include "shell/file_logger.h"
#include "shell/settings.h"
#include "speech/speech_text.h"
#include "store/database.h"

namespace zuxa {

namespace {
// Typing ends for every period: the program is quitting.
constexpr std::uint64_t QUITTING = std::numeric_limits<std::uint64_t>::max();
}  // namespace

// A recogniser on its way out. Its thread owns it and releases it there: releasing waits for a
// handler that still runs, which the window thread must never do.
struct SpeechRecognizer::Stopping {
    std::weak_ptr<speech::ContinuousRecognizer> recognizer;  // for an abort at quit
    std::shared_ptr<Period> period;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

SpeechRecognizerDeps SpeechRecognizerDeps::from_settings(const Settings& settings) {
    SpeechRecognizerDeps deps;
    deps.stt_host = settings.stt_host;
    deps.tts_host = settings.tts_host;
    deps.off_the_record = settings.off_the_record;
    return deps;
}

SpeechRecognizer::SpeechRecognizer(Callback callback_in, SpeechRecognizerDeps deps)
    : callback(std::move(callback_in)),
      database(std::make_shared<Database>(deps.db_path, deps.now)),
      app_tracker_(deps.app_tracker ? std::move(deps.app_tracker)
                                    : std::make_shared<platform::AppTracker>()),
      speech_factory_(std::move(deps.speech_factory)),
      clipboard_(std::move(deps.clipboard)),
      selection_(std::move(deps.selection)),
      now_(std::move(deps.now)),
      sleep_(std::move(deps.sleep)),
      show_unlogged_(deps.show_unlogged ? std::move(deps.show_unlogged) : callback),
      on_record_(!deps.off_the_record),
      storing_(!deps.off_the_record) {
    // Reports from the queue's own thread go to the panel like every other line.
    utterances_ = std::make_unique<UtteranceQueue>(
        database, [this](const std::string& line) { _report_safely(line); },
        std::move(deps.utterance_queue));

    const std::string speech_key = config::get_speech_key();
    if (speech_key.empty()) {
        throw std::runtime_error(
            "The speech key is not set: set SPEECH_KEY or speech/key in the settings file");
    }

    // The app picks the speech service; the session knows none.
    if (!speech_factory_) throw std::invalid_argument("no speech service was given to the session");

    speech_config_ = speech::SpeechConfig(speech_key, service_region_);
    speech_config_.speech_recognition_language = "en-US";
    speech_config_.stt_host = deps.stt_host;
    speech_config_.tts_host = deps.tts_host;
    // Its reports go straight to the panel, from whichever thread reads the files (the speech
    // service's as it connects, the callback thread per phrase).
    vocabulary_ = std::make_shared<Vocabulary>(std::move(deps.vocabulary), callback);
    speech_config_.phrase_list = [vocabulary = vocabulary_] { return vocabulary->phrases(); };

    if (!clipboard_) clipboard_ = platform::create_clipboard();
    if (!selection_) selection_ = platform::create_selection_reader();
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
    if (!sleep_)
        sleep_ = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };

    try {
        synthesizer_ = speech_factory_->create_synthesizer(speech_config_);
    } catch (const std::exception& error) {
        log(std::string("Speech synthesizer unavailable: ") + error.what(), "WARNING");
        synthesizer_.reset();
    }

    // Without a display at start-up the input is looked for again at the first utterance.
    input_ = std::move(deps.input);
    if (!input_) {
        try {
            input_ = platform::create_input_synthesizer();
        } catch (const std::exception& error) {
            log(std::string("Synthetic input not available yet: ") + error.what(), "WARNING");
        }
    }

    voice_commands_ = std::make_unique<VoiceCommands>(
        callback, [this]() -> platform::InputSynthesizer& { return _input(); }, clipboard_,
        synthesizer_, sleep_, selection_);
    VoiceCommands::SessionHooks hooks;
    hooks.mark_scratched = [this](const PendingUtterance& utterance) {
        return utterances_->mark_scratched(utterance);
    };
    hooks.set_on_record = [this](bool on) { _show_on_record(on); };
    hooks.user_input_since_phrase = [this] {
        return user_inputs_.load() != phrase_input_mark_.load();
    };
    voice_commands_->set_session_hooks(std::move(hooks));
    typing_ = std::make_unique<TypingQueue>();

    auto on_input = [this] { user_inputs_.fetch_add(1); };
    input_watcher_ = deps.input_watcher ? deps.input_watcher(on_input)
                                        : platform::create_user_input_watcher(on_input);

    std::lock_guard lock(usage_mutex_);
    usage_stats_ = UsageStats{};
}

SpeechRecognizer::~SpeechRecognizer() {
    // Quitting: nothing waits for the service any more, and nothing more is typed. Whatever the
    // recognisers still deliver while they go is recorded.
    std::shared_ptr<speech::ContinuousRecognizer> current;
    {
        std::lock_guard lock(lifecycle_mutex_);
        running = false;
        typing_from_ = QUITTING;
        if (period_) period_->state = Period::State::Closed;
        current = std::move(speech_recognizer_);
    }
    if (current) {
        try {
            current->abort_continuous_recognition();
        } catch (const std::exception& error) {
            log_exception(error, "closing speech recognition");
        }
        current.reset();  // its handlers point at this object
    }
    {
        std::lock_guard lock(lifecycle_mutex_);
        _reap_stopped(/*abort=*/true);
    }
    // A phrase that waits for the desktop to grant typing (its dialog) gives up now.
    std::shared_ptr<platform::InputSynthesizer> input;
    {
        std::lock_guard lock(input_mutex_);
        input = input_;
    }
    if (input) input->interrupt();
    typing_->close();
}

void SpeechRecognizer::start() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (running) return;  // a second recogniser would type everything twice
    _reap_stopped(/*abort=*/false);
    running = true;
    {
        std::lock_guard lock(usage_mutex_);
        usage_stats_.session_start = now_();
    }
    // A period still finishing its stop delivers from now on into the record only.
    for (const auto& s : stopping_) {
        auto live = Period::State::Live;
        s->period->state.compare_exchange_strong(live, Period::State::Stale);
    }
    auto period = std::make_shared<Period>(++periods_started_);
    // A phrase of an earlier period that is still being typed ends between two words: the new
    // period's phrases never wait behind it.
    typing_from_ = period->number;
    try {
        callback("Starting Azure Speech Recognition...");
        vocabulary_->refresh();
        period_ = period;
        speech_recognizer_ = speech_factory_->create_recognizer(speech_config_);
        speech_recognizer_->connect_recognized(
            [this, period](const speech::RecognitionResult& evt) { _on_result(period, evt); });
        speech_recognizer_->connect_canceled(
            [this, period](const speech::CancellationDetails& details) {
                _handle_canceled(period, details);
            });
        speech_recognizer_->connect_notice([this, period](const std::string& line) {
            if (period->state == Period::State::Live) _report_safely(line);
        });
        speech_recognizer_->connect_reconnecting([this, period](bool retrying) {
            if (period->state != Period::State::Live || !running) return;
            std::function<void(bool)> listener;
            {
                std::lock_guard lock(listener_mutex_);
                listener = reconnect_listener_;
            }
            if (!listener) return;
            try {
                listener(retrying);
            } catch (const std::exception& error) {
                log_exception(error, "reconnect listener");
            }
        });
        speech_recognizer_->start_continuous_recognition();
        callback("Ready to recognize speech");
    } catch (const std::exception& error) {
        _report_safely(std::string("Error initializing Azure Speech: ") + error.what());
        running = false;
        period->state = Period::State::Closed;
        if (speech_recognizer_) _release(std::move(speech_recognizer_), period, false);
        std::lock_guard lock(usage_mutex_);
        usage_stats_.session_start.reset();
        throw;
    }
}

void SpeechRecognizer::stop() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (!running.exchange(false)) return;
    const auto end = now_();
    {
        std::lock_guard lock(usage_mutex_);
        if (usage_stats_.session_start) {
            const auto period = end - *usage_stats_.session_start;
            if (period > std::chrono::system_clock::duration::zero())
                usage_stats_.total_time += period;
            usage_stats_.session_start.reset();
        }
    }
    _reap_stopped(/*abort=*/false);
    if (!speech_recognizer_) return;
    // Stop while a phrase is being typed: that typing ends between two words, and the phrases
    // still on their way are recorded, not typed, so what was typed is always the start of what
    // was said. With nothing being typed, the last words said before the stop are typed as usual.
    if (typing_->busy() && period_ && typing_from_ <= period_->number)
        typing_from_ = period_->number + 1;
    _release(std::move(speech_recognizer_), period_, /*stop_first=*/true);
}

// Stops (when asked) and releases `recognizer` on a thread of its own. Called with the lifecycle
// lock held.
void SpeechRecognizer::_release(std::shared_ptr<speech::ContinuousRecognizer> recognizer,
                                std::shared_ptr<Period> period, bool stop_first) {
    auto stopping = std::make_unique<Stopping>();
    stopping->recognizer = recognizer;
    stopping->period = period;
    stopping->thread = std::thread([recognizer = std::move(recognizer), period = std::move(period),
                                    done = stopping->done, stop_first]() mutable {
        if (stop_first) {
            try {
                recognizer->stop_continuous_recognition();
            } catch (const std::exception& error) {
                log_exception(error, "stopping speech recognition");
            }
        }
        // What the recogniser still delivers from here on is recorded, not typed (a period a
        // newer start made stale stays so: not even reported).
        auto live = Period::State::Live;
        period->state.compare_exchange_strong(live, Period::State::Closed);
        recognizer.reset();  // waits for a handler that still runs
        *done = true;
    });
    stopping_.push_back(std::move(stopping));
}

bool SpeechRecognizer::wait_stopped(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(lifecycle_mutex_);
            bool all_done = true;
            for (const auto& s : stopping_) all_done = all_done && *s->done;
            if (all_done) {
                _reap_stopped(false);
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool SpeechRecognizer::wait_typed(std::chrono::milliseconds timeout) const {
    return typing_->wait_idle(timeout);
}

// Joins the stops that have ended (their threads have nothing left to do); with `abort`, ends the
// others at once first. Called with the lifecycle lock held.
void SpeechRecognizer::_reap_stopped(bool abort) {
    for (auto it = stopping_.begin(); it != stopping_.end();) {
        Stopping& s = **it;
        if (!*s.done && !abort) {
            ++it;
            continue;
        }
        if (!*s.done) {
            s.period->state = Period::State::Closed;
            if (const auto recognizer = s.recognizer.lock()) {
                try {
                    recognizer->abort_continuous_recognition();
                } catch (const std::exception& error) {
                    log_exception(error, "closing speech recognition");
                }
            }
        }
        if (s.thread.joinable()) s.thread.join();
        it = stopping_.erase(it);
    }
}

void SpeechRecognizer::set_on_record(bool on) {
    storing_ = on;
    ++tray_switches_;
    _show_on_record(on);
}

void SpeechRecognizer::_show_on_record(bool on) {
    if (on_record_.exchange(on) == on) return;
    log(on ? "Storing utterances again (on the record)" : "Off the record: utterances not stored",
        "INFO");
    std::function<void(bool)> listener;
    {
        std::lock_guard lock(listener_mutex_);
        listener = record_listener_;
    }
    if (!listener) return;
    try {
        listener(on);
    } catch (const std::exception& error) {
        log_exception(error, "record listener");
    }
}

void SpeechRecognizer::set_record_listener(std::function<void(bool)> listener) {
    std::lock_guard lock(listener_mutex_);
    record_listener_ = std::move(listener);
}

void SpeechRecognizer::set_cancel_listener(
    std::function<void(const speech::CancellationDetails&)> listener) {
    std::lock_guard lock(listener_mutex_);
    cancel_listener_ = std::move(listener);
}

void SpeechRecognizer::set_reconnect_listener(std::function<void(bool retrying)> listener) {
    std::lock_guard lock(listener_mutex_);
    reconnect_listener_ = std::move(listener);
}

// On the speech layer's callback thread: the phrase is recorded the moment it arrives, so a quit
// or a stop while earlier phrases are still being typed never loses it; typing, commands and the
// reports follow on the typing thread.
void SpeechRecognizer::_on_result(const std::shared_ptr<Period>& period,
                                  const speech::RecognitionResult& evt) {
    std::lock_guard arrival(arrival_mutex_);
    // Also after stop: the phrase was recognised from audio captured before it.
    const bool live = period->state == Period::State::Live;
    try {
        if (speech_text::is_blank(evt.text)) return;
        // Every name detect_command gives is one execute_command carries out, so a command is
        // never dictated. Commands are heard in what was said, before any replacement.
        if (const auto command = detect_command(evt.text)) {
            if (!live) return;
            if (command->name == "off_the_record" || command->name == "on_the_record")
                storing_ = command->name == "on_the_record";
            typing_->post([this, period, c = *command, tray = tray_switches_.load()] {
                _carry_out(period, c, tray);
            });
            return;
        }
        // What was said with the user's replacements is what is typed and kept.
        const std::string text = vocabulary_->apply_replacements(evt.text);
        const std::vector<std::string> applications = app_tracker_->get_all_open_applications();
        // Never waits for the store: what it does not take now waits in the queue. Off the
        // record nothing is stored.
        const bool on_record = storing_;
        const std::optional<PendingUtterance> stored =
            on_record ? utterances_->save(text, applications) : std::nullopt;
        if (live) {
            typing_->post([this, period, text, on_record, stored] {
                _finish(period, text, on_record, stored);
            });
            return;
        }
        if (!on_record) return;
        log("Speech recognition: a phrase of a listening period that had ended was recorded, not "
            "typed",
            "INFO");
    } catch (const std::exception& error) {
        if (live) {
            _report_safely(std::string("Error handling result: ") + error.what());
        } else {
            log_exception(error, "recording a phrase of a listening period that had ended");
        }
    } catch (...) {
        if (live) _report_safely("Error handling result: unknown failure");
    }
}

void SpeechRecognizer::handle_result(const speech::RecognitionResult& evt) {
    std::shared_ptr<Period> period;
    {
        std::lock_guard lifecycle(lifecycle_mutex_);
        if (!running || !period_) return;
        period = period_;
    }
    _on_result(period, evt);
}

bool SpeechRecognizer::_may_type(const Period& period) const {
    return period.number >= typing_from_ && period.state != Period::State::Stale;
}

// On the typing thread: the rest of one recorded phrase.
void SpeechRecognizer::_finish(const std::shared_ptr<Period>& period, const std::string& text,
                               bool on_record, const std::optional<PendingUtterance>& stored) {
    if (typing_from_ == QUITTING || period->state == Period::State::Stale) return;
    try {
        // Until this phrase is typed whole, nothing is safe to take back.
        voice_commands_->forget_typed_phrase();
        const auto characters = static_cast<std::int64_t>(speech_text::count_characters(text));
        const auto words = static_cast<std::int64_t>(speech_text::split_words(text).size());
        {
            std::lock_guard lock(usage_mutex_);
            usage_stats_.characters_typed += characters;
            usage_stats_.words_typed += words;
            usage_stats_.api_calls += 1;
        }

        TypedPhrase phrase{stored, 0, std::nullopt};
        const std::uint64_t input_mark = user_inputs_.load();
        if (writing_enabled && _may_type(*period)) {
            platform::InputSynthesizer& input = _input();
            phrase.window = input.focused_window();
            phrase.characters = _type_words(*period, text);
            if (input.focused_window() != phrase.window) phrase.window.reset();
        }
        phrase_input_mark_ = input_mark;
        voice_commands_->phrase_typed(std::move(phrase));

        if (on_record) {
            callback("Recognized: " + text);
        } else {
            // Off the record the words stay out of the file log as well: the panel shows them,
            // the file only that something was said.
            show_unlogged_("Recognized: " + text);
            log("Recognized off the record: " +
                    std::to_string(speech_text::count_characters(text)) + " characters",
                "INFO");
        }
        update_usage_display();
    } catch (const std::exception& error) {
        _report_safely(std::string("Error handling result: ") + error.what());
    } catch (...) {
        _report_safely("Error handling result: unknown failure");
    }
}

void SpeechRecognizer::_carry_out(const std::shared_ptr<Period>& period,
                                  const DetectedCommand& command, std::uint64_t tray_switches) {
    if (command.name == "off_the_record" || command.name == "on_the_record") {
        // Storing switched when the command arrived; here only the panel and the listener hear
        // of it, unless the tray switched since and has shown the newer state already.
        if (typing_from_ == QUITTING || tray_switches_ != tray_switches) return;
        voice_commands_->execute_command(command.name, command.arguments);
        return;
    }
    // Enter or a scroll after a phrase whose typing was cut short would land in the wrong place.
    if (!_may_type(*period)) return;
    voice_commands_->execute_command(command.name, command.arguments);
}

void SpeechRecognizer::update_usage_display() {
    callback(format_usage_block(usage_stats()));
}

bool SpeechRecognizer::execute_command(const std::string& name,
                                       const std::optional<CommandArguments>& arguments) {
    if (name == "off_the_record" || name == "on_the_record") storing_ = name == "on_the_record";
    return voice_commands_->execute_command(name, arguments);
}

UsageStats SpeechRecognizer::usage_stats() const {
    std::lock_guard lock(usage_mutex_);
    return usage_stats_;
}

platform::InputSynthesizer& SpeechRecognizer::_input() {
    std::lock_guard lock(input_mutex_);
    if (!input_) input_ = platform::create_input_synthesizer();
    return *input_;
}

// Checks between two words whether a stop, a newer start or a quit ended the typing: the rest of
// the phrase is in the record already. Returns the characters typed.
std::size_t SpeechRecognizer::_type_words(const Period& period, const std::string& text) {
    const std::vector<std::string> words = speech_text::split_words(text);
    platform::InputSynthesizer& input = _input();
    std::size_t typed = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) sleep_(WORD_PAUSE);
        if (!_may_type(period)) {
            log("Speech recognition: typing ended after " + std::to_string(i) + " of " +
                    std::to_string(words.size()) + " words; the whole phrase is recorded",
                "INFO");
            return typed;
        }
        input.type_text(words[i]);
        typed += speech_text::count_typed_characters(words[i]);
        if (i + 1 < words.size()) {
            input.press_key("space");
            ++typed;
        }
    }
    return typed;
}

void SpeechRecognizer::_handle_canceled(const std::shared_ptr<Period>& period,
                                        const speech::CancellationDetails& details) {
    std::lock_guard arrival(arrival_mutex_);
    // The code and the service's own words help when reading the log later.
    log(std::string("Recognition canceled (") + speech::to_string(details.error_code) +
            "): " + details.error_details,
        "WARNING");
    if (period->state != Period::State::Live || !running) return;
    // The code says what failed ("AuthenticationFailure", "ConnectionFailure"); the details of a
    // client-side failure are our own words ("The microphone was lost: ...").
    std::string line = "Recognition canceled: ";
    if (details.reason == speech::CancellationReason::Error) {
        line += speech::to_string(details.error_code);
        if (details.error_code == speech::CancellationErrorCode::RuntimeError &&
            !details.error_details.empty())
            line += " (" + details.error_details + ")";
    } else {
        line += speech::to_string(details.reason);
    }
    _report_safely(line);
    std::function<void(const speech::CancellationDetails&)> listener;
    {
        std::lock_guard lock(listener_mutex_);
        listener = cancel_listener_;
    }
    if (!listener) return;
    try {
        listener(details);
    } catch (const std::exception& error) {
        log_exception(error, "cancellation listener");
    }
}

void SpeechRecognizer::_report_safely(const std::string& line) noexcept {
    try {
        if (callback) callback(line);
    } catch (const std::exception& error) {
        log_exception(error, "message sink");
    } catch (...) {
    }
}

}  // namespace zuxa
