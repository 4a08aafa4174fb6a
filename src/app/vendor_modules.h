#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ai/chat_client.h"
#include "app/vendor_module_entry.h"
#include "speech/speech_service.h"

namespace zuxa {

// The speech vendor's factory from its module, loading the module on the first call (it stays
// loaded). Throws std::runtime_error naming the module and why it cannot be had.
std::unique_ptr<speech::SpeechServiceFactory> load_speech_factory(
    const std::vector<std::string>& keys_to_scrub);

// The speech module's audio_left_hanging; false while the module is not loaded (nothing of it
// can hang then).
bool speech_audio_left_hanging();

// A chat-completions client from the language-model vendor's module, loading the module on the
// first call. Throws ai::ChatError(Setup) when the module cannot be had, and what the client's
// own constructor throws.
std::unique_ptr<ai::ChatClient> load_chat_client(const ChatClientSetup& setup);

}  // namespace zuxa
