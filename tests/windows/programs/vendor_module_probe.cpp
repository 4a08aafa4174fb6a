// Loads the service vendors' modules lying beside it through the program's own loader
// (app/vendor_modules.h), as the window does at the first listening and the first digest, and
// says on standard output what it got. Logs into the process-wide file log, as the window does.
#include <iostream>
#include <string>

#include "ai/chat_error.h"
#include "app/vendor_modules.h"
#include "platform/executable_path.h"
#include "shell/file_logger.h"

namespace {

int fail(const std::string& what) {
    std::cout << "probe failed: " << what << std::endl;
    return 1;
}

}  // namespace

int main() {
    using namespace zuxa;
    initialize_logging("app_log.txt",
                       LogLocation::from_process(platform::current_executable_path()),
                       /*install_process_hooks=*/false);
    log("Vendor module probe: loading the modules");
    try {
        const auto factory = load_speech_factory({"probe-secret"});
        if (!factory) return fail("no speech factory");
        std::cout << "speech factory: loaded" << std::endl;

        ChatClientSetup setup;
        setup.api_key = "probe-key";
        setup.base_url = "http://127.0.0.1:9/v1";
        const auto client = load_chat_client(setup);
        if (!client) return fail("no chat client");
        std::cout << "chat client: loaded" << std::endl;

        // Thrown inside the module, caught here by its type (type identity across modules).
        setup.api_key.clear();
        try {
            (void)load_chat_client(setup);
            return fail("a chat client without a key");
        } catch (const ai::ChatError& error) {
            if (error.kind() != ai::ChatError::Kind::Setup) return fail("not a setup error");
            std::cout << "chat client without a key: " << error.what() << std::endl;
        }
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    log("Vendor module probe: done");
    return 0;
}
