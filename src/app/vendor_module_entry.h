#pragma once

#include <string>
#include <vector>

namespace zuxa::speech {
class SpeechServiceFactory;
}
namespace zuxa::ai {
class ChatClient;
}
// The service vendors' modules, loaded when first used: the speech service's (its audio and
// WebSocket libraries) at the first listening or read-aloud, the language model's (libcurl) at
// the first digest. Start-up loads neither. Their functions are looked up by name.
namespace zuxa {

struct LogFunctions;  // shell/file_logger.h

// Called by the loader before anything else of a module: the module's log lines go to the
// loader's file log from then on (see LogFunctions), then it logs one line of its own.
inline constexpr const char* MODULE_ATTACH_SYMBOL = "zuxa_module_attach";
using ModuleAttachFunction = void (*)(const LogFunctions* loader_log);

inline constexpr const char* SPEECH_MODULE_STEM = "zuxa_speech_azure";
inline constexpr const char* SPEECH_FACTORY_SYMBOL = "zuxa_speech_factory";
inline constexpr const char* SPEECH_AUDIO_HANGING_SYMBOL = "zuxa_speech_audio_left_hanging";

// A new speech-service factory (the caller owns it) whose error texts scrub `keys_to_scrub`.
using SpeechFactoryFunction =
    speech::SpeechServiceFactory* (*)(const std::vector<std::string>* keys_to_scrub);
// True when an audio device open never returned: the process must end without exit handlers.
using AudioLeftHangingFunction = bool (*)();

inline constexpr const char* CHAT_MODULE_STEM = "zuxa_chat_openai";
inline constexpr const char* CHAT_CLIENT_SYMBOL = "zuxa_chat_client";

struct ChatClientSetup {
    std::string api_key;
    std::string base_url;
    std::vector<std::string> keys_to_scrub;  // the other services' keys
};

// A new chat-completions client (the caller owns it); throws ai::ChatError(Setup) as the
// client's constructor does.
using ChatClientFunction = ai::ChatClient* (*)(const ChatClientSetup* setup);

}  // namespace zuxa
