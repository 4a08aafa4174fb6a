/*
 * Loads the speech and language-model modules on demand and turns functions looked up by name into
 * objects the caller owns. Each load attaches the module to this program's log before it looks up
 * the function that creates the object. The speech path also keeps the module's hanging check in
 * an atomic, which speech_audio_left_hanging() reads later.
 */
#include "app/vendor_modules.h"

#include <atomic>
#include <stdexcept>

#include "ai/chat_error.h"
#include "app/gui_module.h"
#include "platform/executable_path.h"
#include "platform/loadable_module.h"
#include "shell/file_logger.h"

namespace zuxa {
namespace {

// Null until load_speech_factory() has found the function. Atomic, so the check may run on another
// thread than the load.
std::atomic<AudioLeftHangingFunction> g_audio_left_hanging{nullptr};

// `symbol` of the module `stem`; throws std::runtime_error with the reason.
void* module_function(const char* stem, const char* what, const char* symbol) {
    const auto module = find_module(platform::current_executable_path(), stem);
    const std::string name = platform::module_file_name(stem);
    if (module.empty())
        throw std::runtime_error("the " + std::string(what) + " " + name + " is missing");
    std::string error;
    void* function = platform::load_module_function(module, symbol, &error);
    if (!function) {
        throw std::runtime_error("the " + std::string(what) + " " + name +
                                 " cannot be loaded: " + error);
    }
    return function;
}

// Loads the module `stem` and hands it this module's log: on Windows it has a shell of its
// own, which would otherwise start a second logger.
void attach_module(const char* stem, const char* what) {
    // The lookup yields an untyped pointer, so the compiler cannot check this cast: the module's
    // function must have exactly the signature declared in vendor_module_entry.h.
    auto attach =
        reinterpret_cast<ModuleAttachFunction>(module_function(stem, what, MODULE_ATTACH_SYMBOL));
    const LogFunctions own = log_functions();
    attach(&own);
}

}  // namespace

std::unique_ptr<speech::SpeechServiceFactory> load_speech_factory(
    const std::vector<std::string>& keys_to_scrub) {
    attach_module(SPEECH_MODULE_STEM, "speech module");
    auto create = reinterpret_cast<SpeechFactoryFunction>(
        module_function(SPEECH_MODULE_STEM, "speech module", SPEECH_FACTORY_SYMBOL));
    auto hanging = reinterpret_cast<AudioLeftHangingFunction>(
        module_function(SPEECH_MODULE_STEM, "speech module", SPEECH_AUDIO_HANGING_SYMBOL));
    // Stored before create() runs, so the check is available even when creating the factory
    // throws.
    g_audio_left_hanging = hanging;
    std::unique_ptr<speech::SpeechServiceFactory> factory(create(&keys_to_scrub));
    log("Speech module loaded", "INFO");
    return factory;
}

bool speech_audio_left_hanging() {
    // Read once, so the null test and the call use the same pointer.
    const AudioLeftHangingFunction hanging = g_audio_left_hanging;
    return hanging && hanging();
}

std::unique_ptr<ai::ChatClient> load_chat_client(const ChatClientSetup& setup) {
    ChatClientFunction create = nullptr;
    try {
        attach_module(CHAT_MODULE_STEM, "language-model module");
        create = reinterpret_cast<ChatClientFunction>(
            module_function(CHAT_MODULE_STEM, "language-model module", CHAT_CLIENT_SYMBOL));
    } catch (const std::runtime_error& error) {
        // A failed load becomes a setup error here, so callers handle one exception type for it.
        throw ai::ChatError(ai::ChatError::Kind::Setup, error.what());
    }
    // Outside the try block, so what the client's constructor throws reaches the caller unchanged.
    return std::unique_ptr<ai::ChatClient>(create(&setup));
}

}  // namespace zuxa
