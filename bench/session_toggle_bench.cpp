// How fast the real zuxa answers Start and Stop (Ctrl+Alt+S) while a phrase is being typed:
// from the hotkey's key release, sent through XTest, to the Start/Stop button on the screen
// taking its new colour (the window repaints once the toggle has returned to the event loop).
//
//   scripts/test-desktop build/bench/session_toggle_bench
//
// Environment: ZUXA_BENCH_ROUNDS (default 5), ZUXA_BENCH_BINARY (default the zuxa of this build,
// e.g. an older build to compare with). It runs zuxa against an in-process fake speech service,
// with the pipe microphone of scripts/test-desktop fed with silence, and an X11 window of its own
// that takes the typed keys. Each round:
//   1. Start while nothing is being typed.
//   2. Stop while nothing is being typed; the service then sends a long phrase (the end of the
//      audio finishes it), which the stopped period types.
//   3. Start while that phrase of the previous period is being typed.
//   4. Stop while a long phrase of the new period is being typed.
// Prints figures; never fails.
#include <QCoreApplication>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_speech_service.h"

// Last: their macros would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "speech/x11_target_window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t SECOND = 32000;  // bytes of 16 kHz 16-bit mono audio
constexpr int PHRASE_WORDS = 100;       // five seconds at the word pace, and more

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

std::string phrase(const std::string& stem) {
    std::string text;
    for (int i = 0; i < PHRASE_WORDS; ++i) text += (i ? " " : "") + stem + "_" + std::to_string(i);
    return text;
}

// Its first two words, as typed.
std::string opening(const std::string& text) {
    return text.substr(0, text.find(' ', text.find(' ') + 1));
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Silence into the microphone pipe at real time.
class Feeder {
  public:
    explicit Feeder(const char* pipe) {
        thread_ = std::thread([this, pipe] {
            const int fd = ::open(pipe, O_WRONLY | O_NONBLOCK);
            const std::vector<char> silence(3200, 0);
            while (feeding_ && fd >= 0) {
                [[maybe_unused]] auto n = ::write(fd, silence.data(), silence.size());
                std::this_thread::sleep_for(100ms);
            }
            if (fd >= 0) ::close(fd);
        });
    }
    ~Feeder() {
        feeding_ = false;
        thread_.join();
    }

  private:
    std::atomic<bool> feeding_{true};
    std::thread thread_;
};

// zuxa in a folder of its own, ended by its process id.
class Zuxa {
  public:
    Zuxa(const std::string& binary, const fs::path& dir, const std::string& stt_host) {
        fs::create_directories(dir / "work" / "icons");
        fs::create_directories(dir / "home");
        std::error_code ec;
        fs::copy_file(fs::path(ZUXA_SOURCE_ROOT) / "icons" / "logo.png",
                      dir / "work" / "icons" / "logo.png", ec);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            bool keep = true;
            for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "ZUXA_LOG_DIR=", "SPEECH_KEY=",
                                     "ZUXA_STT_HOST=", "ZUXA_TTS_HOST=", "OPENAI_API_KEY="})
                keep = keep && entry.rfind(name, 0) != 0;
            if (keep) env.push_back(entry);
        }
        env.push_back("HOME=" + (dir / "home").string());
        env.push_back("XDG_CONFIG_HOME=" + (dir / "home" / ".config").string());
        env.push_back("ZUXA_LOG_DIR=" + dir.string());
        env.push_back("SPEECH_KEY=bench-key");
        env.push_back("ZUXA_STT_HOST=" + stt_host);
        env.push_back("ZUXA_TTS_HOST=http://127.0.0.1:9");
        env.push_back("OPENAI_API_KEY=");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = binary;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, (dir / "work").c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Zuxa() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The main window (400 x 650) of `pid`, once it is shown.
Window find_main_window(Display* display, pid_t pid) {
    std::istringstream ids(run("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                               " --name '^Dictoro$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        const Window w = std::strtoul(id.c_str(), nullptr, 10);
        XWindowAttributes a;
        if (XGetWindowAttributes(display, w, &a) && a.width == 400 && a.height == 650) return w;
    }
    return 0;
}

enum class Button { Start, Stop, Unknown };

// The Start/Stop button's fill, left of its label: green for Start, red for Stop.
Button button(Display* display, Window window) {
    XImage* image = XGetImage(display, window, 8 + 160, 10 + 18, 1, 1, AllPlanes, ZPixmap);
    if (!image) return Button::Unknown;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const unsigned red = (pixel >> 16) & 0xFF;
    const unsigned green = (pixel >> 8) & 0xFF;
    if (green > 200 && red < 60) return Button::Start;
    if (red > 200 && green < 120) return Button::Stop;
    return Button::Unknown;
}

void press_ctrl_alt_s(Display* display) {
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode s = XKeysymToKeycode(display, XK_s);
    XTestFakeKeyEvent(display, ctrl, True, 0);
    XTestFakeKeyEvent(display, alt, True, 0);
    XTestFakeKeyEvent(display, s, True, 0);
    XTestFakeKeyEvent(display, s, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XTestFakeKeyEvent(display, ctrl, False, 0);
    XFlush(display);
}

// Milliseconds from the hotkey to the button showing `after`; nothing when it never does.
std::optional<double> toggle(Display* display, Window window, Button after) {
    press_ctrl_alt_s(display);
    const auto sent = Clock::now();
    const auto deadline = sent + 60s;
    while (Clock::now() < deadline) {
        if (button(display, window) == after)
            return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
}

struct Figures {
    const char* what;
    std::vector<double> ms;
    int missed = 0;
    void add(const std::optional<double>& v) {
        if (v) {
            ms.push_back(*v);
        } else {
            ++missed;
        }
    }
    void print() const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        if (s.empty()) {
            std::printf("%-52s  no answer within 60 s (%d)\n", what, missed);
            return;
        }
        std::printf("%-52s  median %8.1f ms   min %8.1f   max %8.1f   (n=%zu%s)\n", what,
                    s[s.size() / 2], s.front(), s.back(), s.size(),
                    missed ? ", some never answered" : "");
    }
};

// Until nothing has been typed for half a second, whatever the binary does with a phrase.
void wait_until_typing_ends(const zuxa::test::X11TargetWindow& target) {
    std::size_t typed = target.text().size();
    auto quiet_since = Clock::now();
    wait_for(
        [&] {
            if (target.text().size() != typed) {
                typed = target.text().size();
                quiet_since = Clock::now();
            }
            return Clock::now() - quiet_since > 500ms;
        },
        60s);
}

}  // namespace

int main(int argc, char** argv) {
    const char* pipe = std::getenv("ZUXA_TEST_MIC_PIPE");
    if (!std::getenv("DISPLAY") || !pipe) {
        std::printf("session_toggle_bench: run it inside scripts/test-desktop\n");
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int rounds =
        std::getenv("ZUXA_BENCH_ROUNDS") ? std::atoi(std::getenv("ZUXA_BENCH_ROUNDS")) : 5;
    const std::string binary =
        std::getenv("ZUXA_BENCH_BINARY") ? std::getenv("ZUXA_BENCH_BINARY") : ZUXA_BINARY;
    QCoreApplication app(argc, argv);  // for the fake service, which runs on its own thread

    Feeder feeder(pipe);
    zuxa::fakes::FakeSpeechService fake;
    zuxa::test::X11TargetWindow target;
    Display* display = XOpenDisplay(nullptr);
    if (!target.ok() || !display || !target.wait_for_focus(10s)) {
        std::printf("session_toggle_bench: no display or typing target\n");
        return 0;
    }
    char dir_template[] = "/tmp/zuxa-toggle-bench.XXXXXX";
    const fs::path dir = ::mkdtemp(dir_template);
    Figures start_idle{"Start, nothing being typed"};
    Figures stop_idle{"Stop, nothing being typed"};
    Figures start_busy{"Start, a phrase of the previous period being typed"};
    Figures stop_busy{"Stop, a phrase of this period being typed"};
    {
        Zuxa zuxa(binary, dir, fake.stt_host());
        Window window = 0;
        wait_for([&] { return (window = find_main_window(display, zuxa.pid())) != 0; }, 20s);
        if (!window || !wait_for([&] { return button(display, window) == Button::Start; }, 20s)) {
            std::printf("session_toggle_bench: the main window of %s did not show\n",
                        binary.c_str());
            return 0;
        }
        // The hotkeys are registered a moment after the window shows.
        std::this_thread::sleep_for(1s);
        std::printf("zuxa: %s\nrounds: %d, phrases of %d words\n\n", binary.c_str(), rounds,
                    PHRASE_WORDS);

        zuxa::fakes::FakeSpeechScript script;
        for (int round = 0; round < rounds; ++round) {
            const std::string late = phrase("late" + std::to_string(round));
            const std::string live = phrase("live" + std::to_string(round));
            zuxa::fakes::FakeSpeechPhrase after_stop;
            after_stop.text = late;
            after_stop.on_end_of_audio = true;
            script.phrases.push_back(after_stop);
            fake.set_script(script);

            const std::int64_t audio = fake.audio_bytes_received();
            start_idle.add(toggle(display, window, Button::Stop));
            wait_for([&] { return fake.audio_bytes_received() >= audio + SECOND / 4; }, 10s);
            stop_idle.add(toggle(display, window, Button::Start));
            if (!wait_for([&] { return target.text().find(opening(late)) != std::string::npos; },
                          20s)) {
                std::printf("round %d: the phrase after the stop was not typed\n", round);
                continue;
            }
            // Sent with the first audio of the next period.
            zuxa::fakes::FakeSpeechPhrase while_listening;
            while_listening.text = live;
            while_listening.at_bytes = 0;
            script.phrases.push_back(while_listening);
            fake.set_script(script);
            start_busy.add(toggle(display, window, Button::Stop));
            if (!wait_for([&] { return target.text().find(opening(live)) != std::string::npos; },
                          60s)) {
                std::printf("round %d: the phrase of the new period was not typed\n", round);
                toggle(display, window, Button::Start);
                continue;
            }
            stop_busy.add(toggle(display, window, Button::Start));
            wait_until_typing_ends(target);
        }
    }
    XCloseDisplay(display);
    std::error_code ec;
    fs::remove_all(dir, ec);

    for (const Figures* f : {&start_idle, &stop_idle, &start_busy, &stop_busy}) f->print();
    return 0;
}
