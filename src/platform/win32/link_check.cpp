// Links every Windows entry point of the platform library once (built by tests/win32).
#include <iostream>

#include "platform/app_tracker.h"
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/global_hotkeys.h"
#include "platform/input_synthesizer.h"
#include "platform/local_channel.h"
#include "platform/parent_console.h"
#include "platform/powershell_clipboard.h"
#include "platform/process_runner.h"
#include "platform/quit_signal_watcher.h"
#include "platform/runtime_folder.h"
#include "platform/secret_input.h"
#include "platform/selection_reader.h"
#include "platform/start_failure_notice.h"
#include "platform/user_home.h"
#include "platform/user_input_watcher.h"
#include "platform/window_name_source.h"

// Returns 1 as soon as a result contradicts what Windows should give, and 0 at the end if the
// input synthesizer exists and the failsafe is on. Most results are only printed: they depend on
// the machine, and printing uses the calls without judging them.
int main() {
    using namespace zuxa::platform;
    // The return statement reads this setting back through failsafe_enabled().
    set_failsafe_enabled(true);
    AppTracker tracker;
    std::cout << tracker.get_all_open_applications().size() << "\n";
    auto synth = create_input_synthesizer();
    auto hotkeys = create_global_hotkeys();
    auto watcher = create_user_input_watcher([] {});
    hotkeys->unregister_all();
    QuitSignalWatcher quit_requests([] {});
    PowerShellClipboard clipboard;
    if (!create_clipboard()) return 1;
    // The snapshot asks the window functions instead.
    if (window_name_source().window_names()) return 1;
    std::cout << create_autostart()->enabled() << "\n";
    std::cout << create_credential_store()->read("zuxa-link-check", "none").message << "\n";
    std::cout << account_home_folder().value_or("").string() << "\n";
    std::string problem;
    std::cout << user_runtime_folder(problem).value_or("").string() << "\n";
    // With no server of that name the call ends at once and prints "no such pipe"; the single
    // millisecond keeps it short otherwise.
    std::cout
        << ask_local_server("zuxa-link-check", "show", std::chrono::milliseconds(1), false).problem
        << "\n";
    // None on Windows: read-aloud copies the selection through the clipboard.
    if (create_selection_reader()) return 1;
    std::cout << run_process("cmd", {"/c", "echo", "ok"}).stdout_text;
    // Taking the address makes the linker resolve the function without running it; the same is
    // done for the console and the failure notice below.
    std::optional<std::string> (*read_secret)(const std::string&) = &read_secret_line;
    std::cout << (read_secret != nullptr);
    void (*join_console)() = &use_parent_console;
    std::cout << (join_console != nullptr);
    void (*start_failure)(const std::string&) = &show_start_failure;
    std::cout << (start_failure != nullptr);
    return synth && failsafe_enabled() ? 0 : 1;
}
