// A long day of dictation in compressed time: the real main window, the real session and a real
// store, with the speech service, the keyboard and the open-application list faked. The clock
// moves 5 s for each utterance, so 7,200 utterances stand for 10 hours of listening without a
// stop; every one is recorded, typed word by word (into nothing) and reported in the log panel
// with its usage block, and now and then one is a voice command. Prints resident memory and the
// heap in use every simulated hour, and how much each grew over the second half of the day
// (what a leak would show: the log panel is full after the first minutes). Never fails.
//
//   scripts/test-desktop build/bench/dictation_soak [hours]          (default 10)
//   QT_QPA_PLATFORM=offscreen build/bench/dictation_soak [hours]
#include <QApplication>
#include <QTextDocument>
#include <QTextEdit>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/message_sink.h"
#include "app/speech_session_control.h"
#include "shell/config.h"
#include "shell/settings.h"
#include "speech/speech_fakes.h"
#include "speech/speech_recognizer.h"
#include "support/temp_dir.h"
#include "ui/main/dictoro_gui.h"

using namespace zuxa;
using namespace std::chrono_literals;

namespace {

constexpr auto UTTERANCE_EVERY = 5s;
constexpr int UTTERANCES_PER_HOUR = 3600 / 5;

// Takes every request and keeps nothing, as a window that just receives the keys.
class NullInput : public platform::InputSynthesizer {
  public:
    void type_text(const std::string& utf8) override {
        for (const char c : utf8) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    void press_key(const std::string&) override { ++keys; }
    void press_copy() override {}
    void scroll(int) override {}
    std::optional<std::uint64_t> focused_window() override { return 1; }

    std::atomic<std::size_t> characters{0};
    std::atomic<std::size_t> keys{0};
};

// The simulated time, moved by the driver only.
class SoakClock {
  public:
    std::chrono::system_clock::time_point now() const {
        return start_ + std::chrono::seconds(seconds_.load());
    }
    void advance(std::chrono::seconds by) { seconds_ += by.count(); }

  private:
    const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
    std::atomic<long long> seconds_{0};
};

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

double heap_in_use_mib() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Utterance n: a dozen words or so, now and then beyond ASCII, every 40th a voice command.
std::string utterance(int n) {
    static const std::vector<std::string> PHRASES = {
        "please send the quarterly figures to the finance team before Friday",
        "the meeting with the supplier moved to Tuesday at half past ten",
        "remind me to call Zoë about the café opening next week",
        "we need twelve more licences for the new starters in March",
        "draft a reply saying the prototype passed its tests at 98 percent",
        "the invoice from Müller & Söhne is still open, about €4,500",
    };
    if (n % 40 == 39) return n % 80 == 79 ? "Zuxa new line." : "Zuxa enter.";
    return PHRASES[static_cast<std::size_t>(n) % PHRASES.size()] + " (" + std::to_string(n) + ")";
}

struct Sample {
    int hour;
    long rss_kib;
    double heap_mib;
    int panel_lines;
};

}  // namespace

int main(int argc, char** argv) {
    const int hours = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::TempDir dir;
    setenv("ZUXA_LOG_DIR", dir.path().c_str(), 1);
    QApplication app(argc, argv);

    config::set_speech_key("soak-key");
    auto factory = std::make_shared<test::FakeSpeechFactory>();
    auto input = std::make_shared<NullInput>();
    auto snapshot = std::make_shared<test::FakeSnapshot>();
    snapshot->applications = {"Firefox", "Terminal", "LibreOffice Writer"};
    SoakClock clock;
    SpeechRecognizerDeps deps;
    deps.speech_factory = factory;
    deps.input = input;
    deps.app_tracker = snapshot;
    deps.clipboard = std::make_shared<test::FakeClipboard>();
    deps.selection = std::make_shared<test::FakeSelection>();
    deps.now = [&clock] { return clock.now(); };
    deps.sleep = [](std::chrono::milliseconds) {};  // the pause between words is compressed too
    deps.db_path = (dir.path() / "zuxa.db").string();

    // Wired as start-up wires them: the session reports through the sink into the window.
    MessageSink sink;
    SpeechRecognizer session([&sink](const std::string& line) { sink(line); }, std::move(deps));
    SpeechSessionControl control(session);
    MainWindowDeps window_deps;
    window_deps.end_event_loop = [] {};
    window_deps.tray_available = [] { return false; };
    window_deps.icons_dir = ZUXA_ICONS_DIR;
    DictoroGUI gui(control, Settings{}, window_deps);
    sink.attach(gui.log_function(), gui.show_function());
    gui.show();
    QApplication::processEvents();
    gui.toggle_listening();  // Start, as the user presses it
    if (!session.running) {
        std::printf("dictation_soak: listening did not start\n");
        return 0;
    }
    test::FakeRecognizer& service = factory->last();

    std::vector<Sample> samples;
    const auto sample = [&](int hour) {
        QApplication::processEvents();
        samples.push_back(
            {hour, resident_kib(), heap_in_use_mib(), gui.log_area()->document()->blockCount()});
        const Sample& s = samples.back();
        std::printf(
            "  hour %2d  utterances %5d  resident %7.1f MiB  heap in use %7.2f MiB  "
            "panel lines %d\n",
            s.hour, s.hour * UTTERANCES_PER_HOUR, static_cast<double>(s.rss_kib) / 1024.0,
            s.heap_mib, s.panel_lines);
        std::fflush(stdout);
    };

    std::printf("dictation_soak: %d simulated hours, an utterance every %lld s\n", hours,
                static_cast<long long>(UTTERANCE_EVERY.count()));
    const auto started = std::chrono::steady_clock::now();
    sample(0);
    const int total = hours * UTTERANCES_PER_HOUR;
    for (int n = 0; n < total; ++n) {
        // Typed and reported before the next one: the window thread shows its lines meanwhile.
        const std::size_t keys_before = input->keys;
        const std::size_t characters_before = input->characters;
        clock.advance(UTTERANCE_EVERY);
        service.deliver_later(utterance(n));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        const auto pump_until = [&](const auto& done) {
            while (!done()) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                QApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            return true;
        };
        if (!pump_until([&] {
                return input->keys != keys_before || input->characters != characters_before;
            }) ||
            !pump_until([&] { return session.wait_typed(0ms); })) {
            std::printf("dictation_soak: utterance %d was not typed within 10 s; stopped\n", n);
            std::printf("%s\n", gui.log_area()->toPlainText().right(600).toStdString().c_str());
            return 0;
        }
        QApplication::processEvents();
        if ((n + 1) % UTTERANCES_PER_HOUR == 0) sample((n + 1) / UTTERANCES_PER_HOUR);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    gui.toggle_listening();  // Stop
    session.wait_stopped(10s);

    const Sample& half = samples[samples.size() / 2];
    const Sample& last = samples.back();
    std::printf("dictation_soak: %d utterances in %.1f s; %zu characters and %zu keys typed\n",
                total, seconds, input->characters.load(), input->keys.load());
    std::printf(
        "  second half (hour %d to %d): resident %+.2f MiB, heap in use %+.3f MiB "
        "(flat: within about 1 MiB)\n",
        half.hour, last.hour, static_cast<double>(last.rss_kib - half.rss_kib) / 1024.0,
        last.heap_mib - half.heap_mib);
    std::printf("  log panel at the end: %d lines (bounded at %d)\n", last.panel_lines,
                DictoroGUI::LOG_PANEL_MAX_LINES);
    return 0;
}
