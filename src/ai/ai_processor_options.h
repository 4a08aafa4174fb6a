#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ai/chat_client.h"
#include "ai/clock.h"

namespace zuxa {

// What an AIProcessor is built with besides the store and the sink; tests replace the parts.
struct AIProcessorOptions {
    using ClientFactory = ai::ChatClientFactory;

    // The language-model key; when unset, read from the process-wide settings holder.
    std::optional<std::string> api_key;
    // The local clock and the scheduler's sleeps; the system clock when null.
    std::shared_ptr<Clock> clock;
    // Makes the client from the key (the app passes the real service's). Empty, or returning
    // null, means no client facility is available. Throwing means the client could not be made.
    ClientFactory client_factory;
};

}  // namespace zuxa
