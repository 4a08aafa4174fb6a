// The speech vendor's module: its exported entry points (see vendor_module_entry.h).
#include <memory>
#include <string>
#include <vector>

#include "app/vendor_module_entry.h"
#include "platform/module_export.h"
#include "shell/build_info.h"
#include "shell/file_logger.h"
#include "speech/azure/azure_speech_factory.h"

// Routes this module's log lines through the loader's functions first, so the line below already
// goes there. loader_log must not be null.
extern "C" ZUXA_MODULE_EXPORT void zuxa_module_attach(const zuxa::LogFunctions* loader_log) {
    zuxa::log_through(*loader_log);
    zuxa::log("Speech module: Azure Speech service, build " BUILD_VERSION);
}

// Hands the factory over as a raw pointer through release(), so the caller owns it. A null
// keys_to_scrub counts as an empty list.
extern "C" ZUXA_MODULE_EXPORT zuxa::speech::SpeechServiceFactory* zuxa_speech_factory(
    const std::vector<std::string>* keys_to_scrub) {
    return zuxa::azure::create_azure_speech_factory(keys_to_scrub ? *keys_to_scrub
                                                                  : std::vector<std::string>{})
        .release();
}

extern "C" ZUXA_MODULE_EXPORT bool zuxa_speech_audio_left_hanging() {
    return zuxa::azure::audio_left_hanging();
}
