#include "speech/speech_recognizer.h"

#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/app_snapshot.h"
#include "platform/app_tracker.h"
#include "platform/clipboard.h"
#include "platform/input_synthesizer.h"
#include "platform/powershell_clipboard.h"
#include "shell/config.h"
#include "shell/file_logger.h"
#include "shell/settings.h"
#include "speech/speech_text.h"
#include "store/database.h"

namespace zuxa {

SpeechRecognizerDeps SpeechRecognizerDeps::from_settings(const Settings& settings) {
    SpeechRecognizerDeps deps;
    deps.stt_host = settings.stt_host;
    deps.tts_host = settings.tts_host;
    return deps;
}

SpeechRecognizer::SpeechRecognizer(Callback callback_in, SpeechRecognizerDeps deps)
    : callback(std::move(callback_in)),
      database(std::make_shared<Database>(deps.db_path, deps.now)),
      app_tracker_(deps.app_tracker ? std::move(deps.app_tracker)
                                    : std::make_shared<platform::AppTracker>()),
      speech_factory_(std::move(deps.speech_factory)),
      clipboard_(std::move(deps.clipboard)),
      now_(std::move(deps.now)),
      sleep_(std::move(deps.sleep)) {
    // Reports from the queue's own thread go to the panel like every other line.
    utterances_ = std::make_unique<UtteranceQueue>(
        database, [this](const std::string& line) { _report_safely(line); },
        std::move(deps.utterance_queue));

    const std::string speech_key = config::get_speech_key();
    if (speech_key.empty()) {
        throw std::runtime_error(
            "The speech key is not set: set SPEECH_KEY or speech/key in the settings file");
    }

    speech_config_ = azure::SpeechConfig(speech_key, service_region_);
    speech_config_.speech_recognition_language = "en-US";
    speech_config_.stt_host = deps.stt_host;
    speech_config_.tts_host = deps.tts_host;

    if (!speech_factory_) speech_factory_ = azure::create_azure_speech_factory();
    if (!clipboard_) clipboard_ = std::make_shared<platform::PowerShellClipboard>();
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
        synthesizer_, sleep_);

    std::lock_guard lock(usage_mutex_);
    usage_stats_ = UsageStats{};
}

SpeechRecognizer::~SpeechRecognizer() {
    try {
        stop();
    } catch (...) {
    }
    std::lock_guard lock(lifecycle_mutex_);
    speech_recognizer_.reset();  // its handlers point at this object
}

void SpeechRecognizer::start() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (running) return;  // a second recogniser would type everything twice
    running = true;
    {
        std::lock_guard lock(usage_mutex_);
        usage_stats_.session_start = now_();
    }
    try {
        callback("Starting Azure Speech Recognition...");
        speech_recognizer_.reset();  // the previous one is stopped already
        speech_recognizer_ = speech_factory_->create_recognizer(speech_config_);
        speech_recognizer_->connect_recognized(
            [this](const azure::RecognitionResult& evt) { handle_result(evt); });
        speech_recognizer_->connect_canceled(
            [this](const azure::CancellationDetails& details) { _handle_canceled(details); });
        speech_recognizer_->start_continuous_recognition();
        callback("Ready to recognize speech");
    } catch (const std::exception& error) {
        _report_safely(std::string("Error initializing Azure Speech: ") + error.what());
        running = false;
        speech_recognizer_.reset();
        std::lock_guard lock(usage_mutex_);
        usage_stats_.session_start.reset();
        throw;
    }
}

void SpeechRecognizer::stop() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (!running.exchange(false)) return;
    if (speech_recognizer_) {
        try {
            speech_recognizer_->stop_continuous_recognition();
        } catch (const std::exception& error) {
            log_exception(error, "stopping speech recognition");
        }
    }
    const auto end = now_();
    std::lock_guard lock(usage_mutex_);
    if (usage_stats_.session_start) {
        const auto period = end - *usage_stats_.session_start;
        if (period > std::chrono::system_clock::duration::zero()) usage_stats_.total_time += period;
        usage_stats_.session_start.reset();
    }
}

void SpeechRecognizer::handle_result(const azure::RecognitionResult& evt) {
    std::lock_guard handling(handling_mutex_);
    if (!running) return;
    try {
        const std::string& text = evt.text;
        if (speech_text::is_blank(text)) return;

        if (const auto command = detect_command(text)) {
            if (execute_command(command->name, command->arguments)) return;
        }

        const std::vector<std::string> applications = app_tracker_->get_all_open_applications();
        // Never waits for the store: what it does not take now waits in the queue.
        utterances_->save(text, applications);

        const auto characters = static_cast<std::int64_t>(speech_text::count_characters(text));
        const auto words = static_cast<std::int64_t>(speech_text::split_words(text).size());
        {
            std::lock_guard lock(usage_mutex_);
            usage_stats_.characters_typed += characters;
            usage_stats_.words_typed += words;
            usage_stats_.api_calls += 1;
        }

        if (writing_enabled) _type_words(text);

        callback("Recognized: " + text);
        update_usage_display();
    } catch (const std::exception& error) {
        _report_safely(std::string("Error handling result: ") + error.what());
    } catch (...) {
        _report_safely("Error handling result: unknown failure");
    }
}

void SpeechRecognizer::update_usage_display() {
    callback(format_usage_block(usage_stats()));
}

bool SpeechRecognizer::execute_command(const std::string& name,
                                       const std::optional<CommandArguments>& arguments) {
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

void SpeechRecognizer::_type_words(const std::string& text) {
    const std::vector<std::string> words = speech_text::split_words(text);
    platform::InputSynthesizer& input = _input();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) sleep_(WORD_PAUSE);
        input.type_text(words[i]);
        if (i + 1 < words.size()) input.press_key("space");
    }
}

void SpeechRecognizer::_handle_canceled(const azure::CancellationDetails& details) {
    std::lock_guard handling(handling_mutex_);
    // The code and the service's own words help when reading the log later.
    log(std::string("Recognition canceled (") + azure::to_string(details.error_code) +
            "): " + details.error_details,
        "WARNING");
    _report_safely(std::string("Recognition canceled: ") + azure::to_string(details.reason));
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
