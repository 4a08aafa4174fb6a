// The language-model vendor's module: its exported entry point (see vendor_module_entry.h).
#include "ai/openai/openai_client.h"
#include "app/vendor_module_entry.h"
#include "platform/module_export.h"
#include "shell/build_info.h"
#include "shell/file_logger.h"

// The loader's log functions are installed first, so the line logged next already goes through
// them. `loader_log` must not be null.
extern "C" ZUXA_MODULE_EXPORT void zuxa_module_attach(const zuxa::LogFunctions* loader_log) {
    zuxa::log_through(*loader_log);
    zuxa::log("Language-model module: OpenAI chat completions, build " BUILD_VERSION);
}

// Copies the fields it needs out of `setup`. The client is created with new and returned as a raw
// pointer, so the caller has to take ownership.
extern "C" ZUXA_MODULE_EXPORT zuxa::ai::ChatClient* zuxa_chat_client(
    const zuxa::ChatClientSetup* setup) {
    zuxa::openai::OpenAIClientOptions options;
    options.api_key = setup->api_key;
    options.base_url = setup->base_url;
    options.keys_to_scrub = setup->keys_to_scrub;
    return new zuxa::openai::OpenAIClient(std::move(options));
}
