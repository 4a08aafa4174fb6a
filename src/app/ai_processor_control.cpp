/*
 * Connects the window's AiControl interface to an AIProcessor. The constructor turns the settings
 * into processor options, among them a factory that makes a chat client for a given key; the other
 * methods pass straight through to the processor. The language-model module is loaded from inside
 * the lazy client, not here.
 */
#include "app/ai_processor_control.h"

#include <stdexcept>

#include "ai/ai_processor.h"
#include "ai/openai/openai_endpoint.h"
#include "app/lazy_chat_client.h"
#include "app/vendor_modules.h"

namespace zuxa {

AiProcessorControl::AiProcessorControl(std::shared_ptr<Database> database,
                                       std::function<void(const std::string&)> callback,
                                       const Settings& settings)
    : database_(std::move(database)) {
    // Must precede the dereference that hands the processor its database.
    if (!database_) throw std::runtime_error("no store for the AI processor");
    // The language-model service of this build, loaded at the first request; its error texts
    // never carry the speech key. A base URL it cannot use is told at start-up all the same.
    ChatClientSetup client;
    client.base_url = settings.ai_base_url;
    client.keys_to_scrub = {settings.speech_key};
    AIProcessorOptions options;
    options.api_key = settings.ai_key;
    options.client_factory =
        [client](const std::string& api_key) -> std::unique_ptr<ai::ChatClient> {
        // Called only for the ChatError it throws on an unusable base; the address itself is
        // dropped. Without this call the error would wait for the lazy client's loading.
        openai::chat_completions_url(client.base_url);
        ChatClientSetup setup = client;
        setup.api_key = api_key;
        return std::make_unique<LazyChatClient>([setup] { return load_chat_client(setup); });
    };
    // The processor gets the object, not the shared_ptr. database_ is declared before processor_,
    // so the processor is destroyed first.
    processor_ = std::make_unique<AIProcessor>(*database_, std::move(callback), std::move(options));
}

// Defined here, where AIProcessor is a complete type, as unique_ptr's deleter needs.
AiProcessorControl::~AiProcessorControl() = default;

bool AiProcessorControl::is_available() {
    return processor_->is_available();
}
int AiProcessorControl::check_and_process_missed_runs() {
    return processor_->check_and_process_missed_runs();
}
void AiProcessorControl::start_scheduler() {
    processor_->start_scheduler();
}
void AiProcessorControl::log_schedule_info() {
    processor_->log_schedule_info();
}
void AiProcessorControl::stop_scheduler() {
    processor_->stop_scheduler();
}
std::string AiProcessorControl::next_run_time() {
    return processor_->get_schedule_info().next_run_time;
}

AiFactory AiProcessorControl::factory(const Settings& settings) {
    // Captures a copy of the settings, so the factory may outlive the caller's object.
    return [settings](std::shared_ptr<Database> database,
                      std::function<void(const std::string&)> callback) {
        return std::make_shared<AiProcessorControl>(std::move(database), std::move(callback),
                                                    settings);
    };
}

}  // namespace zuxa
