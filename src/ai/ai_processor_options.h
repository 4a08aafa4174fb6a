#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/clock.h"
#include "ai/openai/chat_client.h"

namespace zuxa {

// What an AIProcessor is built with besides the store and the sink; tests replace the parts.
struct AIProcessorOptions {
    using ClientFactory =
        std::function<std::unique_ptr<openai::ChatClient>(const std::string& api_key)>;

    // The language-model key; when unset, read from the process-wide settings holder.
    std::optional<std::string> api_key;
    // Where the chat-completions service lives (any compatible server will do).
    std::string base_url = "https://api.openai.com/v1";
    // The local clock and the scheduler's sleeps; the system clock when null.
    std::shared_ptr<Clock> clock;
    // Makes the client from the key; an OpenAIClient on base_url when empty. Returning null
    // means no client facility is available. Throwing means the client could not be made.
    ClientFactory client_factory;
};

}  // namespace zuxa
