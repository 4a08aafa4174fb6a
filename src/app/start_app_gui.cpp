#include "app/start_app_gui.h"

#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/ai_processor_control.h"
#include "app/database_location.h"
#include "app/exit_watchdog.h"
#include "app/icons_folder.h"
#include "app/lazy_speech_factory.h"
#include "app/message_sink.h"
#include "app/os_keychain_lookup.h"
#include "app/set_key_child.h"
#include "app/set_key_verb.h"
#include "app/single_instance.h"
#include "app/speech_key_dialog.h"
#include "app/speech_session_control.h"
#include "app/user_folders.h"
#include "app/vendor_modules.h"
#include "platform/allocation_arenas.h"
#include "platform/autostart.h"
#include "platform/backend_log.h"
#include "platform/executable_path.h"
#include "platform/global_hotkeys.h"
#include "platform/input_synthesizer.h"
#include "platform/quit_signal_watcher.h"
#include "platform/start_failure_notice.h"
#include "platform/window_system.h"
#include "shell/config.h"
#include "shell/file_logger.h"
#include "shell/keychain_lookup.h"
#include "shell/print_logger.h"
#include "shell/settings.h"
#include "shell/utf8_path.h"
#include "speech/speech_recognizer.h"
#include "store/database.h"
#include "store/speech_retention.h"
#include "store/system_retention_clock.h"
#include "ui/details/details_context.h"
#include "ui/details/details_window.h"
#include "ui/kit/ui_text.h"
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

// A platform plugin that shows nothing (offscreen, minimal) cannot ask the user anything.
bool can_ask_the_user() {
    const QString platform = QGuiApplication::platformName();
    return !platform.startsWith(QStringLiteral("offscreen")) &&
           !platform.startsWith(QStringLiteral("minimal"));
}

// A start without a speech key asks for it; the key is kept in the keychain the way
// `zuxa set-key speech` keeps it. Without an answer start-up ends with a line that says what to
// do. Never logs the key.
void ask_for_missing_speech_key(Settings& settings, const std::filesystem::path& settings_file,
                                MessageSink& sink) {
    if (!settings.speech_key.empty()) return;
    if (can_ask_the_user()) {
        log("No speech key is set: asking for it", "INFO");
        SpeechKeyDialog dialog(
            [](const std::string& key) {
                return store_key_with_set_key(platform::current_executable_path(), "speech", key);
            },
            settings_file);
        dialog.exec();
        if (!dialog.key().empty()) {
            settings.speech_key = dialog.key();
            settings.speech_key_source =
                dialog.stored() ? Settings::Source::keychain : Settings::Source::none;
            sink(dialog.stored() ? "Speech key stored in the system keychain."
                                 : "The speech key is used for this run only; it is not stored.");
            return;
        }
    }
    throw std::runtime_error(
        "The speech key is not set: run 'zuxa set-key speech' to keep it in the system "
        "keychain, or set SPEECH_KEY, or key= under [speech] in " +
        path_to_utf8(settings_file));
}

// The database, by the rule `zuxa export` follows too; its folder is made when missing.
DatabaseLocation open_database_location(const Settings& settings, const Settings::EnvLookup& env,
                                        const std::filesystem::path& settings_file,
                                        MessageSink& sink) {
    DatabaseSearch search;
    search.env = env;
    search.settings_file = settings_file;
    std::error_code ec;
    search.working_dir = std::filesystem::current_path(ec);
    const DatabaseLocation database = find_database(settings, search);
    std::filesystem::create_directories(database.path.parent_path(), ec);
    if (ec) {
        throw std::runtime_error("cannot create the database's folder " +
                                 path_to_utf8(database.path.parent_path()) + ": " + ec.message());
    }
    log(database.description(), "INFO");
    // An old place deserves a line where the user looks, with how to move it.
    if (database.origin == DatabaseLocation::Origin::working_folder ||
        database.origin == DatabaseLocation::Origin::home_folder)
        sink(database.description());
    return database;
}

}  // namespace

int start_app_gui() {
    // Before any thread: the window's threads mostly wait, and an allocator arena each would
    // cost the start a good part of its memory.
    platform::share_one_allocation_arena();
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
        // The menu entry's name, so that docks and task bars put the window under it (the
        // X11 window class "zuxa" matches its StartupWMClass).
        QGuiApplication::setDesktopFileName(QString::fromLatin1(platform::APP_ID));
        qInstallMessageHandler(qt_message_handler);
        const std::string window_system_line = platform::choose_window_system();
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        // The windows in the desktop's language where a catalogue exists; the log stays English.
        install_translator();

        // 4. A logout, kill or Ctrl+C quits the way the Exit entry does; the window is set below.
        DictoroGUI* quit_target = nullptr;
        platform::QuitSignalWatcher quit_requests([&app, &quit_target] {
            QMetaObject::invokeMethod(
                &app,
                [&quit_target] {
                    if (quit_target) {
                        quit_target->quit_app();
                    } else if (QWidget* question = QApplication::activeModalWidget()) {
                        // The speech-key question: unanswered, start-up ends.
                        question->close();
                    }
                },
                Qt::QueuedConnection);
        });
        // 5. The icons: a build carries them beside the executable, an installation in its share
        // folder; a logo of one's own in the working directory's "icons" wins.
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
        SingleInstance instance(SingleInstance::default_dir(environment_with_home()));
        if (!instance.acquire()) {
            const bool shown = instance.ask_running_instance_to_show();
            log(shown ? "Zuxa is already running; its window was asked to show"
                      : "Zuxa is already running",
                "INFO");
            std::cout << "Zuxa is already running." << std::endl;
            return 0;
        }

        // 7. The keys: the environment, then the system keychain, then the settings file. The
        // keychain is asked once, on a thread of its own (from a child process where its
        // libraries are heavy), only for the keys the environment does not give (with both
        // there, not at all), while the session and the window are built;
        // its answer is taken on this thread where a key from it is first needed, waited for a
        // bounded time. Never logged.
        const Settings::EnvLookup env = environment_with_home();
        const auto settings_file = Settings::default_file(env);
        KeychainLookup keychain_lookup;
        const auto wanted = KeychainLookup::Wanted::missing_from(env);
        if (wanted.any()) {
            keychain_lookup = start_os_keychain_lookup(wanted);
        }
        // Until the answer: the environment and the file.
        Settings settings = Settings::load(env, settings_file);

        // 8. The message sink, buffering until the window exists.
        MessageSink sink;
        bool keychain_answered = false;
        const auto take_keychain_answer = [&] {
            if (keychain_answered) return;
            keychain_answered = true;
            const KeychainKeys keychain_keys = keychain_lookup.wait(KEYCHAIN_START_TIMEOUT);
            settings = Settings::load(env, settings_file, keychain_keys);
            pending_lines = KeychainLookup::start_up_lines(keychain_keys, settings, settings_file);
            // Its lines come first, as they would had the answer been awaited before the rest.
            sink.put_first(pending_lines);
            config::set_ai_key(settings.ai_key);
        };

        // A start that fails before the answer was needed still reports what the keychain said.
        struct AnswerOnFailure {
            const decltype(take_keychain_answer)& take;
            const int exceptions = std::uncaught_exceptions();
            ~AnswerOnFailure() {
                if (std::uncaught_exceptions() <= exceptions) return;
                try {
                    take();
                } catch (...) {
                }
            }
        } answer_on_failure{take_keychain_answer};

        // Which way typing and the hotkeys go on this desktop, and why not another: in the panel.
        platform::set_backend_log([&sink](const std::string& line) { sink(line); });
        struct BackendLogReset {
            ~BackendLogReset() { platform::set_backend_log(nullptr); }
        } backend_log_reset;
        if (!window_system_line.empty()) platform::log_backend(window_system_line);

        // 9. A start without a speech key asks for one (or ends, saying how to set it).
        if (wanted.speech_key) take_keychain_answer();
        ask_for_missing_speech_key(settings, settings_file, sink);
        config::set_speech_key(settings.speech_key);
        config::set_ai_key(settings.ai_key);

        // 10. The database, wherever the program was started from, and the dictation session.
        const DatabaseLocation database =
            open_database_location(settings, env, settings_file, sink);
        SpeechRecognizerDeps session_deps = SpeechRecognizerDeps::from_settings(settings);
        // The speech service of this build, loaded at the first listening or read-aloud; its
        // error texts never carry the language-model key.
        session_deps.speech_factory = std::make_shared<LazySpeechFactory>(
            [] { return load_speech_factory({config::get_ai_key()}); });
        session_deps.db_path = path_to_utf8(database.path);
        session_deps.utterance_queue.fallback_dir = journal_fallback_folder(database.path);
        session_deps.vocabulary = Vocabulary::Files::beside(settings_file);
        session_deps.show_unlogged = [&sink](const std::string& line) { sink.show_unlogged(line); };
        SpeechRecognizer session([&sink](const std::string& line) { sink(line); },
                                 std::move(session_deps));
        SpeechSessionControl session_control(session);
        // Rows from before the search index existed are indexed in the background, in short
        // steps between which dictation's saves get through; a quit stops it between two steps
        // and the next start resumes.
        std::jthread search_index_build([database = session.database](std::stop_token stop) {
            const auto stopping = [&stop] { return stop.stop_requested(); };
            // Its waits for a file another program holds end with the quit as well.
            database->stoppable(stopping).build_search_index(stopping);
        });

        // 11. The main window, with the AI processor, tray, hotkeys and scheduling.
        // The AI key is the first thing the window needs of the keychain's answer.
        deps.create_ai = [&take_keychain_answer, &settings](
                             std::shared_ptr<Database> database,
                             std::function<void(const std::string&)> callback) {
            take_keychain_answer();
            return AiProcessorControl::factory(settings)(std::move(database), std::move(callback));
        };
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
            context.next_digest = [gui =
                                       QPointer<DictoroGUI>(window)]() -> std::optional<QDateTime> {
                const std::string next = gui ? gui->next_digest_time() : std::string();
                const QDateTime at = QDateTime::fromString(QString::fromStdString(next),
                                                           QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                if (!at.isValid()) return std::nullopt;
                return at;
            };
            const QScreen* screen = window->screen();
            open_details_screen(context, window->frameGeometry(),
                                screen ? screen->geometry().size() : QSize(1920, 1080));
        };
        auto gui = std::make_unique<DictoroGUI>(session_control, settings, std::move(deps));
        window = gui.get();
        quit_target = gui.get();
        take_keychain_answer();
        warm_up.join();

        // 12. Lines from before the window, after the window's own.
        sink.attach(gui->log_function(), gui->show_function());
        pending_lines.clear();
        // Utterances past the keeping time go now and on each new day, on a thread of their
        // own; it ends before the window does. A setting that does not read keeps everything.
        // (The sink's lines reach the log as well.)
        if (!settings.keep_days_problem.empty()) sink(settings.keep_days_problem);
        std::optional<SpeechRetention> retention;
        if (settings.keep_days) {
            retention.emplace(*session.database, *settings.keep_days,
                              std::make_shared<SystemRetentionClock>(),
                              [&sink](const std::string& line) { sink(line); });
        }

        // 13. The window manager's close request ends the program.
        gui->set_close_handler([&gui] { gui->quit_app(); });
        // The requests of `zuxa toggle|show|hide|quit`: what the hotkeys and the tray do.
        instance.set_request_handler([&gui](InstanceRequest request) {
            switch (request) {
                case InstanceRequest::toggle:
                    gui->toggle_listening();
                    break;
                case InstanceRequest::show:
                    gui->show_window();
                    break;
                case InstanceRequest::hide:
                    // Hidden already: no second notification.
                    if (!gui->hidden()) gui->minimize_to_tray();
                    break;
                case InstanceRequest::quit:
                    gui->quit_app();
                    break;
            }
        });

        gui->show();
        g_starting = false;
        // 14. The event loop, until quit_app ends it.
        app.exec();
        // A deletion under way gives up at once (it deletes nothing) and the thread ends.
        retention.reset();

        // 15. Everything was stopped by quit_app; give background work a moment, then go.
        exit_watchdog.arm(std::chrono::milliseconds(900));
        const bool idle = gui->wait_for_background(std::chrono::milliseconds(500));
        log("Application exiting", "INFO");
        if (!idle) log("Background work did not end in time; it is left behind", "WARNING");
        // A keychain thread left behind may still use the toolkit, and an audio device open that
        // never returned would hold the audio library's teardown: do not tear them down.
        if (!idle || keychain_lookup.still_running() || speech_audio_left_hanging()) end_now(0);
        quit_target = nullptr;
        gui.reset();
        window = nullptr;
        qInstallMessageHandler(nullptr);
        return 0;
    } catch (const std::exception& error) {
        log_pending();
        std::cerr << "Zuxa cannot start: " << error.what() << std::endl;
        log_exception(error, "main application");
        platform::show_start_failure(std::string("Zuxa cannot start: ") + error.what());
        return 1;
    } catch (...) {
        log_pending();
        std::cerr << "Zuxa cannot start: unknown failure" << std::endl;
        log_exception(std::current_exception(), "main application");
        platform::show_start_failure("Zuxa cannot start: unknown failure");
        return 1;
    }
}

}  // namespace zuxa
