#include "app/start_app_gui.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/ai_processor_control.h"
#include "app/exit_watchdog.h"
#include "app/icons_folder.h"
#include "app/message_sink.h"
#include "app/os_keychain.h"
#include "app/single_instance.h"
#include "app/speech_session_control.h"
#include "app/user_folders.h"
#include "platform/executable_path.h"
#include "platform/global_hotkeys.h"
#include "platform/input_synthesizer.h"
#include "platform/quit_signal_watcher.h"
#include "shell/config.h"
#include "shell/file_logger.h"
#include "shell/keychain_lookup.h"
#include "shell/print_logger.h"
#include "shell/settings.h"
#include "speech/azure/azure_speech_factory.h"
#include "speech/speech_recognizer.h"
#include "store/database.h"
#include "ui/details/details_context.h"
#include "ui/details/details_window.h"
#include "ui/main/dictoro_gui.h"

namespace zuxa {
namespace {

std::atomic<bool> g_starting{true};

// Qt's own warnings go to the console like every other console line, so the tee records them.
// A fatal one while starting (no display, say) takes the fatal path of start-up instead of
// aborting; later, Qt aborts after it as it always does.
void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg || !g_starting) {
        tee_piece(message.toStdString() + "\n", ConsoleStream::err);
        return;
    }
    const std::runtime_error failure("the window system cannot be used: " + message.toStdString());
    // The console line first, so that the report is the log's last entry.
    std::cerr << "Zuxa cannot start: " << failure.what() << std::endl;
    log_exception(failure, "main application");
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(1);
}

// Background work that does not finish in time must not hold the process, nor crash it while
// static objects are torn down: end the process directly.
[[noreturn]] void end_now(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// One keychain call, and the whole start-up question (both keys). A keychain that shows an
// unlock prompt or hangs costs start-up at most this; two calls end before the question's
// time is up, so the thread is left behind only when the keychain library itself blocks.
constexpr std::chrono::milliseconds KEYCHAIN_CALL_TIMEOUT{2000};
constexpr std::chrono::milliseconds KEYCHAIN_START_TIMEOUT{5000};

// With both keys in the environment the keychain has nothing to add; it is not asked.
bool both_keys_in_environment() {
    for (const char* name : {"SPEECH_KEY", "OPENAI_API_KEY"}) {
        const auto value = Settings::process_env(name);
        if (!value || value->empty()) return false;
    }
    return true;
}

}  // namespace

int start_app_gui() {
    // 1. The file log first.
    initialize_logging("app_log.txt", process_log_location());
    // Outlives everything the shutdown stops, and is gone before the process's exit handlers.
    ExitWatchdog exit_watchdog;
    // Keychain lines that no window showed yet; a failed start writes them to the log.
    std::vector<std::string> pending_lines;
    auto log_pending = [&pending_lines] {
        for (const auto& line : pending_lines) {
            log(line, "WARNING");
            std::cerr << line << std::endl;
        }
    };
    try {
        // 2. Synthetic input refuses to act while the pointer stands in the fail-safe corner.
        platform::set_failsafe_enabled(true);

        // 3. The window toolkit, before the keys: the keychain needs its application object.
        static int argc = 1;
        static char name[] = "zuxa";
        static char* argv[] = {name, nullptr};
        QApplication::setApplicationName(QStringLiteral("zuxa"));
        qInstallMessageHandler(qt_message_handler);
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);

        // 4. A logout, kill or Ctrl+C quits the way the Exit entry does; the window is set below.
        DictoroGUI* quit_target = nullptr;
        platform::QuitSignalWatcher quit_requests([&app, &quit_target] {
            QMetaObject::invokeMethod(
                &app,
                [&quit_target] {
                    if (quit_target) quit_target->quit_app();
                },
                Qt::QueuedConnection);
        });
        // 5. The icons. They live in the working directory; a build or installation also carries
        // a copy beside the executable, used when the working directory has none.
        MainWindowDeps deps;
        const auto executable = platform::current_executable_path();
        deps.icons_dir = choose_icons_folder("icons", executable.parent_path() / "icons",
                                             installed_icons_folder(executable));
        log("Icons: " + std::filesystem::absolute(deps.icons_dir).lexically_normal().string(),
            "INFO");
        // While the session starts, worker threads draw the window's images, decode its logo
        // and fill the font database (process-wide, guarded by Qt). All of it ends before the
        // toolkit does, whichever way start-up leaves.
        DictoroGUI::prefetch_images(deps.icons_dir);
        std::thread warm_up([] {
            QFontDatabase::families();
            QFontDatabase::styles(QStringLiteral("DejaVu Sans"));
        });
        struct FinishWarmUp {
            std::thread& thread;
            ~FinishWarmUp() {
                if (thread.joinable()) thread.join();
                DictoroGUI::finish_prefetches();
            }
        } finish_warm_up{warm_up};

        // 6. A second start only brings the running program's window forward.
        SingleInstance instance(SingleInstance::default_dir());
        if (!instance.acquire()) {
            const bool shown = instance.ask_running_instance_to_show();
            log(shown ? "Zuxa is already running; its window was asked to show"
                      : "Zuxa is already running",
                "INFO");
            std::cout << "Zuxa is already running." << std::endl;
            return 0;
        }

        // 7. The keys: the environment, then the system keychain, then the settings file. The
        // keychain is asked once, on a thread of its own, and waited for a bounded time. Never
        // logged.
        const Settings::EnvLookup env = environment_with_home();
        const auto settings_file = Settings::default_file(env);
        KeychainLookup keychain_lookup;
        if (!both_keys_in_environment()) {
            keychain_lookup =
                KeychainLookup::start(std::make_shared<OsKeychain>(KEYCHAIN_CALL_TIMEOUT));
        }
        const KeychainKeys keychain_keys = keychain_lookup.wait(KEYCHAIN_START_TIMEOUT);
        const Settings settings = Settings::load(env, settings_file, keychain_keys);
        config::set_speech_key(settings.speech_key);
        config::set_ai_key(settings.ai_key);
        pending_lines = KeychainLookup::start_up_lines(keychain_keys, settings, settings_file);

        // 8. The message sink, buffering until the window exists.
        MessageSink sink;
        for (const auto& line : pending_lines) sink(line);

        // 9. The dictation session (throws when the speech key is empty).
        SpeechRecognizerDeps session_deps = SpeechRecognizerDeps::from_settings(settings);
        // The speech service of this build; its error texts never carry the language-model key.
        session_deps.speech_factory = azure::create_azure_speech_factory({settings.ai_key});
        session_deps.utterance_queue.fallback_dir = per_user_folder_or_none();
        SpeechRecognizer session([&sink](const std::string& line) { sink(line); },
                                 std::move(session_deps));
        SpeechSessionControl session_control(session);
        // Rows from before the search index existed are indexed in the background, in short
        // steps between which dictation's saves get through; a quit stops it between two steps
        // and the next start resumes.
        std::jthread search_index_build([database = session.database](std::stop_token stop) {
            database->build_search_index([&stop] { return stop.stop_requested(); });
        });

        // 10. The main window, with the AI processor, tray, hotkeys and scheduling.
        deps.create_ai = AiProcessorControl::factory(settings);
        deps.create_hotkeys = [] { return platform::create_global_hotkeys(); };
        DictoroGUI* window = nullptr;
        deps.open_details_screen = [&window, &session] {
            if (!window) return;
            DetailsContext context;
            context.store = session.database.get();
            const auto& icons = window->icon_images();
            if (auto it = icons.find(QStringLiteral("details")); it != icons.end() && it->second)
                context.details_icon = *it->second;
            if (auto it = icons.find(QStringLiteral("datetime")); it != icons.end() && it->second)
                context.datetime_icon = *it->second;
            const QScreen* screen = window->screen();
            open_details_screen(context, window->frameGeometry(),
                                screen ? screen->geometry().size() : QSize(1920, 1080));
        };
        auto gui = std::make_unique<DictoroGUI>(session_control, settings, std::move(deps));
        window = gui.get();
        quit_target = gui.get();
        warm_up.join();

        // 11. Lines from before the window, after the window's own.
        sink.attach(gui->log_function());
        pending_lines.clear();

        // 12. The window manager's close request ends the program.
        gui->set_close_handler([&gui] { gui->quit_app(); });
        instance.set_show_handler([&gui] { gui->show_window(); });

        gui->show();
        g_starting = false;
        // 13. The event loop, until quit_app ends it.
        app.exec();

        // 14. Everything was stopped by quit_app; give background work a moment, then go.
        exit_watchdog.arm(std::chrono::milliseconds(900));
        const bool idle = gui->wait_for_background(std::chrono::milliseconds(500));
        log("Application exiting", "INFO");
        // A keychain thread left behind may still use the toolkit, and an audio device open that
        // never returned would hold the audio library's teardown: do not tear them down.
        if (!idle || keychain_lookup.still_running() || azure::audio_left_hanging()) end_now(0);
        quit_target = nullptr;
        gui.reset();
        window = nullptr;
        qInstallMessageHandler(nullptr);
        return 0;
    } catch (const std::exception& error) {
        log_pending();
        std::cerr << "Zuxa cannot start: " << error.what() << std::endl;
        log_exception(error, "main application");
        return 1;
    } catch (...) {
        log_pending();
        std::cerr << "Zuxa cannot start: unknown failure" << std::endl;
        log_exception(std::current_exception(), "main application");
        return 1;
    }
}

}  // namespace zuxa
