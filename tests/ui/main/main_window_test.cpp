/*
 * Drives the main window through its public calls, synthetic Qt events and fake collaborators,
 * then checks what it shows, what it calls and in which order. MainWindowFixture owns one Journal
 * that the fakes write to; build() wires them into MainWindowDeps and makes the window, and the
 * tests read the panel, the pill and the journal afterwards. Calls made from other threads reach
 * the window as posted work, so those tests run the event loop before they look. The fakes must
 * outlive the window, and a window must be gone before the next is built. Two placement tests need
 * no window and check plain functions.
 */
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/global_hotkeys.h"
#include "shell/build_info.h"
#include "support/accessible_walk.h"
#include "ui/kit/graphics_helper.h"
#include "ui/kit/palette.h"
#include "ui/kit/rounded_button.h"
#include "ui/main/dictoro_gui.h"
#include "ui/main/window_placement.h"

namespace zuxa {
namespace {

// Decodes as UTF-8, so that expected texts with characters outside ASCII, such as the ellipsis in
// "Reconnecting…", compare correctly.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// Everything the fakes see, in order.
struct Journal {
    // Needed because the catch-up of missed runs writes its entry from a background thread while
    // the test thread may be reading.
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a snapshot, so a test can iterate over it without holding the lock while a
    // background thread appends.
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return events;
    }
    void clear() {
        std::lock_guard lock(mutex);
        events.clear();
    }
    // Takes no lock of its own: copy() locks the mutex, which is not recursive, so holding it here
    // as well would deadlock. The match is on the whole entry, not on a part of it.
    bool contains(const std::string& e) {
        const auto all = copy();
        return std::find(all.begin(), all.end(), e) != all.end();
    }
};

// A session without audio or network. It journals starts, stops and record switches, and exposes
// the handlers the window registers, so that a test can call them from whichever thread it likes.
class FakeSession : public SessionControl {
  public:
    explicit FakeSession(Journal& journal) : journal_(journal) {}
    bool running() const override { return running_; }
    bool writing_enabled() const override { return writing_; }
    void set_writing_enabled(bool enabled) override { writing_ = enabled; }
    // Counts and journals the attempt before it can fail, so a refused start is seen too. running_
    // is set last and therefore stays false when the call throws.
    void start() override {
        ++starts;
        journal_.add("session.start");
        // Reports in the middle of the start, as log output that arrives while the window is still
        // inside its own toggle. Without a report function the start is silent.
        if (report) report("Starting up...");
        // An empty fail_with means that the start succeeds. Otherwise its text becomes the what()
        // that the window is expected to show.
        if (!fail_with.empty()) throw std::runtime_error(fail_with);
        running_ = true;
    }
    void stop() override {
        journal_.add("session.stop");
        running_ = false;
    }
    std::shared_ptr<Database> database() const override { return nullptr; }
    // Stores whatever it is given, an empty function included. The window hands over an empty one
    // when it is destroyed, and tests check for that.
    void set_cancel_handler(std::function<void(const std::string&)> handler) override {
        cancel_handler = std::move(handler);
    }
    void set_reconnect_handler(std::function<void(bool)> handler) override {
        reconnect_handler = std::move(handler);
    }
    bool on_record() const override { return on_record_; }
    // Journals the switches the window makes. switch_by_voice() sets the flag directly and leaves
    // no entry.
    void set_on_record(bool on) override {
        on_record_ = on;
        journal_.add(on ? "session.on_record" : "session.off_record");
    }
    void set_record_handler(std::function<void(bool)> handler) override {
        record_handler = std::move(handler);
    }
    // What the voice command does: switches, then tells from the callback thread.
    void switch_by_voice(bool on) {
        // Set before the handler runs, so that a window which asks on_record() in response gets
        // the new state.
        on_record_ = on;
        // The join means the handler has returned when this call ends, but work it posted still
        // waits for the event loop. A handler that blocked on the window thread would deadlock
        // here. The window must be built first, or the function is empty.
        std::thread([this, on] { record_handler(on); }).join();
    }
    std::function<void(bool)> record_handler;
    // Public so that a test can choose the state before build(), as if it came from the settings.
    bool on_record_ = true;

    std::string fail_with;
    std::function<void(const std::string&)> cancel_handler;
    std::function<void(bool)> reconnect_handler;
    int starts = 0;
    std::function<void(const std::string&)> report;

  private:
    // A reference, so the journal has to outlive the session; the fixture declares it first for
    // that reason.
    Journal& journal_;
    bool running_ = false;
    bool writing_ = true;
};

// An AI processor that does no processing: it journals its calls and sends fixed lines through the
// callback the window gave it, so that the panel shows which steps ran.
class FakeAi : public AiControl {
  public:
    FakeAi(Journal& journal, std::function<void(const std::string&)> callback)
        : journal_(journal), callback_(std::move(callback)) {}
    bool is_available() override { return available; }
    // Journals first, then either throws or reports. With catch_up_error set, the journal has
    // "ai.catch_up" but the panel never gets "caught up".
    int check_and_process_missed_runs() override {
        journal_.add("ai.catch_up");
        if (!catch_up_error.empty()) throw std::runtime_error(catch_up_error);
        callback_("caught up");
        return 1;
    }
    void start_scheduler() override { journal_.add("ai.start_scheduler"); }
    void log_schedule_info() override { callback_("schedule info"); }
    void stop_scheduler() override { journal_.add("ai.stop_scheduler"); }
    std::string next_run_time() override { return "2025-03-14 18:00:00"; }

    // Has to be set before the window asks is_available(), which is why the factory in build()
    // sets it before handing the object over.
    bool available = true;
    std::string catch_up_error;

  private:
    Journal& journal_;
    std::function<void(const std::string&)> callback_;
};

// Accepts registrations except the one whose number, counted from 0, equals fail_at_. Accepted
// actions go into a vector owned by the fixture, since the window owns this object and a test
// could not reach them otherwise.
class FakeHotkeys : public platform::GlobalHotkeys {
  public:
    FakeHotkeys(Journal& journal, int fail_at, std::vector<std::function<void()>>& actions)
        : journal_(journal), fail_at_(fail_at), actions_(actions) {}
    bool register_hotkey(const std::string& combination, std::function<void()> action,
                         std::string* error) override {
        journal_.add("hotkey " + combination);
        // Compares the number before it is incremented. With fail_at_ 1, calls 0 and 2 succeed and
        // two actions are kept; with -1 no call is refused.
        if (calls_++ == fail_at_) {
            *error = combination + " is held by another program";
            return false;
        }
        // A refused combination leaves no gap, so later actions move up. With number 0 refused,
        // index 0 holds the action of the second shortcut and index 1 that of the third.
        actions_.push_back(std::move(action));
        return true;
    }
    void unregister_all() noexcept override {
        journal_.add("hotkeys.unregister_all");
        // Lets the fixture note the tray's state at this very moment, which is how the order of a
        // quit becomes visible in the journal.
        if (on_unregister) on_unregister();
    }
    std::function<void()> on_unregister;

  private:
    Journal& journal_;
    int calls_ = 0;
    int fail_at_;
    std::vector<std::function<void()>>& actions_;
};

// Splits the panel at its paragraphs, so a line that wraps on the screen counts once. An empty
// panel gives a list with one empty string, not an empty list.
QStringList panel_lines(const DictoroGUI& gui) {
    return gui.log_area()->toPlainText().split(QLatin1Char('\n'));
}

// Holds the fakes, the records they write and the window under test. A test sets the members it
// needs, such as tray_available or hotkeys_factory, and only then calls build().
class MainWindowFixture : public ::testing::Test {
  protected:
    // Builds a window wired to the fakes. The defaults give a working AI processor and no refused
    // shortcut. Reset gui before a second call: the new window registers its handlers before the
    // assignment destroys the old one, whose end would then clear them from the shared session.
    void build(bool with_ai = true, bool ai_available = true, std::string catch_up_error = {},
               int hotkey_fail_at = -1) {
        MainWindowDeps deps;
        if (with_ai) {
            // The arguments are captured by value, because the window keeps this function beyond
            // the end of build().
            deps.create_ai = [this, ai_available, catch_up_error](
                                 std::shared_ptr<Database>,
                                 std::function<void(const std::string&)> callback) {
                journal.add("create_ai");
                auto fake = std::make_shared<FakeAi>(journal, std::move(callback));
                fake->available = ai_available;
                fake->catch_up_error = catch_up_error;
                // The fixture keeps a share of the object, so it lives on after the window has let
                // go of its own.
                ai = fake;
                return fake;
            };
        }
        deps.create_hotkeys = [this, hotkey_fail_at]() -> std::unique_ptr<platform::GlobalHotkeys> {
            // The factory wins over FakeHotkeys when a test has set one. In that case journal gets
            // no "hotkey" entries and hotkey_actions stays empty.
            if (hotkeys_factory) return hotkeys_factory();
            auto hotkeys = std::make_unique<FakeHotkeys>(journal, hotkey_fail_at, hotkey_actions);
            hotkeys->on_unregister = [this] { journal.add(tray_state()); };
            return hotkeys;
        };
        // Records the request instead of ending an event loop, so the test keeps running after a
        // quit. The tray state is journaled first, to show whether the icon was already gone by
        // then.
        deps.end_event_loop = [this] {
            journal.add(tray_state());
            journal.add("end_event_loop");
        };
        deps.notify = [this](const QString& title, const QString& text) {
            // Joins title and text into one string, so that a swap of the two would fail a
            // comparison.
            notifications.push_back(title + q(" | ") + text);
        };
        deps.open_url = [this](const QUrl& url) { opened.push_back(url.toString()); };
        deps.open_details_screen = [this] { journal.add("open_details_screen"); };
        // Reads the member when the window asks rather than when the function is made. Tests set
        // it before build().
        deps.tray_available = [this] { return tray_available; };
        // An empty temporary folder unless a test puts a logo into it, so the icons do not depend
        // on what the machine has in its own folders.
        deps.icons_dir = icons_dir.path().toStdString();
        gui = std::make_unique<DictoroGUI>(session, settings, std::move(deps));
    }
    // Set before build(): the hotkeys the window gets in place of FakeHotkeys.
    std::function<std::unique_ptr<platform::GlobalHotkeys>()> hotkeys_factory;
    // A fresh window whose hotkey registration number `hotkey_fail_at` (from 0) is refused.
    void rebuild(int hotkey_fail_at) {
        // Waits for the old window's background thread first, since it would otherwise still write
        // into the journal that is about to be cleared.
        if (gui) gui->wait_for_background(std::chrono::seconds(5));
        // Destroyed before the clearing, so that entries the old window makes while it goes do not
        // show up among those of the new one. The old actions are dropped as well, because they
        // belong to a window that no longer exists.
        gui.reset();
        journal.clear();
        hotkey_actions.clear();
        build(true, true, {}, hotkey_fail_at);
    }
    // Can be asked while there is no window: during construction gui is not yet assigned, and
    // reset() nulls it before it deletes the window. Both cases count as "tray gone".
    std::string tray_state() const {
        return gui && gui->tray_icon() && gui->tray_icon()->isVisible() ? "tray shown"
                                                                        : "tray gone";
    }
    // Gives the background thread up to five seconds to finish, then destroys the window here,
    // while the fakes and the journal are still alive.
    void TearDown() override {
        if (gui) gui->wait_for_background(std::chrono::seconds(5));
        gui.reset();
    }

    // The order of these members matters: session is built from journal, and gui stands last so
    // that it would be destroyed first, before anything its functions refer to.
    Journal journal;
    FakeSession session{journal};
    Settings settings;
    std::shared_ptr<FakeAi> ai;
    std::vector<std::function<void()>> hotkey_actions;
    std::vector<QString> opened;
    std::vector<QString> notifications;
    bool tray_available = true;
    QTemporaryDir icons_dir;
    std::unique_ptr<DictoroGUI> gui;
};

// Gives the widget's rectangle in coordinates of its window, however deeply it is nested, so that
// it can be compared with the layout's numbers.
QRect in_window(const QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

TEST_F(MainWindowFixture, WindowIsBorderlessOnTopFixedAndNeverFocused) {
    build();
    EXPECT_EQ(gui->size(), QSize(400, 650));
    // Equal minimum and maximum sizes are what makes the window fixed.
    EXPECT_EQ(gui->minimumSize(), gui->maximumSize());
    EXPECT_EQ(gui->windowTitle(), q("Dictoro"));
    const auto flags = gui->windowFlags();
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(gui->testAttribute(Qt::WA_ShowWithoutActivating));
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Centred in height and 20 pixels from the left. On a screen 1080 high the top is (1080 - 650)
    // / 2 = 215. The formula describes a window that needed no clamping.
    EXPECT_EQ(gui->pos(), QPoint(20, (screen.height() - 650) / 2));
    // The window flag alone is not enough: a child that accepts focus on a click could still ask
    // for it, so the policy is checked on the children too.
    for (const QWidget* child : gui->findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
}

// The header's version is the project's, from the one place it is written.
TEST_F(MainWindowFixture, HeaderShowsTheProjectVersion) {
    build();
    QStringList texts;
    for (const QLabel* label : gui->findChildren<QLabel*>()) texts << label->text();
    // The two literals are joined by the preprocessor's rules, so BUILD_VERSION has to be a string
    // literal. The label must consist of exactly that text.
    EXPECT_TRUE(texts.contains(q("v" BUILD_VERSION))) << texts.join(q(", ")).toStdString();
}

TEST_F(MainWindowFixture, ElementsSitWhereTheLayoutPutsThem) {
    build();
    struct Case {
        const char* name;
        const QWidget* widget;
        QRect expected;
    };
    // Written as sums to keep the nesting visible: first the offset of the enclosing area in the
    // window, 8 across and 10 down, then the offsets inside it. The toggle button thus starts at
    // 160, 12. The areas are 384 wide, which leaves 8 pixels on either side of the 400, and the
    // footer ends at 614 + 36 = 650.
    const Case cases[] = {
        {"toggle_button", gui->toggle_button(), QRect(8 + 152, 10 + 2, 80, 32)},
        {"close_button", gui->close_button(), QRect(8 + 354, 10 + 3, 30, 30)},
        {"status_pill", gui->status_pill(), QRect(8 + 244, 10 + 56 + 18, 120, 22)},
        {"writing_mode_btn", gui->writing_mode_btn(), QRect(8 + 20, 10 + 56 + 50, 344, 36)},
        {"notes_btn", gui->notes_btn(), QRect(8 + 20, 10 + 168, 344, 36)},
        {"log_panel", gui->log_panel(), QRect(8, 10 + 256, 384, 180)},
        // Whole lines of the 144-pixel text area, the first line's text 2 pixels below its top.
        {"log_area", gui->log_area(),
         QRect(8 + 18, 10 + 256 + 18 + 2, 348,
               144 / gui->log_line_pitch() * gui->log_line_pitch())},
        {"footer", gui->footer(), QRect(0, 614, 400, 36)},
    };
    for (const Case& c : cases) EXPECT_EQ(in_window(c.widget), c.expected) << c.name;
    // The minimise glyph ends 38 pixels left of the header's right edge.
    const QRect glyph = in_window(gui->minimize_glyph());
    // QRect::right() is the last column inside the rectangle, hence the + 1 to get the edge. The
    // expected edge is 8 + 384 - 38 = 354.
    EXPECT_EQ(glyph.right() + 1, 8 + 384 - 38);
    // Stat cards: three 116 x 70 cards, values "0".
    ASSERT_EQ(gui->usage_labels().size(), 3u);
    // The label lies directly in its card, so the parent's size is the size of the card.
    for (const auto& [key, label] : gui->usage_labels()) {
        EXPECT_EQ(label->text(), q("0")) << key.toStdString();
        EXPECT_EQ(label->parentWidget()->size(), QSize(116, 70));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

// A screen reader finds every control with a name, a role and a press action, and pressing it
// does what a click does. The window still never takes the keyboard focus.
TEST_F(MainWindowFixture, EveryClickableIsNamedAndPressableByAssistiveTools) {
    build();
    gui->show();
    // Taken after show(), and looked up by widget for the rest of the test. The names are read
    // from it at the time of each search, so they follow a button that changes its text.
    const auto tree = test::accessible_tree(gui.get());
    std::vector<QWidget*> clickables = test::clickable_widgets(gui.get());
    // The rounded buttons show the hand only under the pointer.
    for (RoundedButton* button :
         {gui->toggle_button(), gui->writing_mode_btn(), gui->notes_btn(), gui->close_button()})
        clickables.push_back(button);
    ASSERT_EQ(clickables.size(), 12u);  // 4 buttons, the glyph, 2 tabs, 4 chips, the credit
    for (QWidget* widget : clickables)
        for (const std::string& fault : test::accessibility_faults(widget, tree))
            ADD_FAILURE() << fault;
    // The status pill only shows a state.
    ASSERT_TRUE(tree.count(gui->status_pill()));
    EXPECT_EQ(tree.at(gui->status_pill())->role(), QAccessible::StaticText);
    EXPECT_EQ(tree.at(gui->status_pill())->text(QAccessible::Name), q("Ready"));

    struct Case {
        const char* name;
        std::function<bool()> done;
    };
    // Finds a control the way an assistive tool's user does, by its spoken name, and gives null
    // when none of the clickable widgets has it.
    const auto named = [&](const char* name) -> QWidget* {
        for (QWidget* widget : clickables)
            if (tree.count(widget) && tree.at(widget)->text(QAccessible::Name) == q(name))
                return widget;
        return nullptr;
    };
    // The order matters. "Usage" comes before "Logs", which is the tab shown at the start, so that
    // both presses change something. The links are judged by the last address opened, and "Quit"
    // comes last because it shuts the window's services down.
    for (const Case& c : {
             Case{"Usage", [&] { return gui->current_tab() == q("usage"); }},
             Case{"Logs", [&] { return gui->current_tab() == q("logs"); }},
             Case{"Start", [&] { return session.starts == 1; }},
             Case{"Writing Mode", [&] { return !session.writing_enabled(); }},
             Case{"Open AI Notes", [&] { return journal.contains("open_details_screen"); }},
             Case{"LinkedIn",
                  [&] { return !opened.empty() && opened.back().contains(q("linkedin")); }},
             Case{"Instagram",
                  [&] { return !opened.empty() && opened.back().contains(q("instagram")); }},
             Case{"Minimize to tray", [&] { return gui->hidden(); }},
             Case{"Quit", [&] { return journal.contains("end_event_loop"); }},
         }) {
        QWidget* widget = named(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_TRUE(test::accessible_press(widget)) << c.name;
        // Some actions are only posted by the press, so the event loop has to run before the
        // result is judged.
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.done()) << c.name;
    }
    // Checked again after the presses, since hiding and the other actions could have altered the
    // flags.
    EXPECT_TRUE(gui->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(gui->testAttribute(Qt::WA_ShowWithoutActivating));
    for (QWidget* widget : clickables) EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
}

TEST(WindowPlacement, OpensAtTheDesignedPlaceOrClampedOntoTheScreen) {
    struct Case {
        const char* name;
        QRect screen;
        QRect available;
        QPoint expected;
    };
    // Left at 20 pixels and centred in height on the screen, then pushed into the work area. The
    // expected points below follow from this size.
    const QSize window(400, 650);
    const QRect full_hd(0, 0, 1920, 1080);
    // Traced: 768 high gives (768 - 650) / 2 = 59, and 651 gives 0 because the division drops the
    // half. With the panel on 660, the centre would be 5 and the work area starts at 30, so 30
    // wins although the window then runs past the bottom. The second screen gives 1920 + 20 = 1940
    // and (1024 - 650) / 2 = 187. The screen below would give 1080 - 55 = 1025, which is clamped
    // to its top at 1080. An empty work area leaves the screen's own result.
    for (const Case& c : {
             Case{"1080 high", full_hd, full_hd, {20, 215}},
             Case{"a panel that leaves room", full_hd, QRect(0, 24, 1920, 1056), {20, 215}},
             Case{"768 high", QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 768), {20, 59}},
             Case{"exactly as high", QRect(0, 0, 1024, 650), QRect(0, 0, 1024, 650), {20, 0}},
             Case{"one pixel higher", QRect(0, 0, 1024, 651), QRect(0, 0, 1024, 651), {20, 0}},
             // The designed top would be above the screen (-25, -55, -110 physical at scale 2).
             Case{"600 high", QRect(0, 0, 1024, 600), QRect(0, 0, 1024, 600), {20, 0}},
             Case{"scale 2 on 1920 x 1080", QRect(0, 0, 960, 540), QRect(0, 0, 960, 540), {20, 0}},
             // Fits the screen but not beside a top panel: pushed below the panel.
             Case{"a top panel on a short screen",
                  QRect(0, 0, 1024, 660),
                  QRect(0, 30, 1024, 630),
                  {20, 30}},
             Case{"a second screen right of the first",
                  QRect(1920, 0, 1280, 1024),
                  QRect(1920, 0, 1280, 1024),
                  {1940, 187}},
             Case{"a short second screen below",
                  QRect(0, 1080, 1024, 540),
                  QRect(0, 1080, 1024, 540),
                  {20, 1080}},
             Case{"narrower than the window",
                  QRect(0, 0, 300, 1080),
                  QRect(0, 0, 300, 1080),
                  {0, 215}},
             Case{"no work area known", full_hd, QRect(), {20, 215}},
         })
        EXPECT_EQ(initial_position(window, c.screen, c.available), c.expected) << c.name;
}

TEST(WindowPlacement, RestoringKeepsTheWindowOnTheScreen) {
    struct Case {
        QPoint at;
        QPoint expected;
    };
    const QSize window(400, 650);
    const QRect screen(0, 0, 1920, 1080);
    // The furthest allowed corner is 1920 - 400 = 1520 across and 1080 - 650 = 430 down. Each axis
    // is clamped by itself: 100, 900 keeps its 100 and only the height changes.
    for (Case c :
         {Case{{20, 215}, {20, 215}}, Case{{1700, 215}, {1520, 215}},  // past the right edge
          Case{{100, 900}, {100, 430}},                                // past the bottom
          Case{{-150, -40}, {0, 0}},                                   // past the left and top
          Case{{3000, 3000}, {1520, 430}}})
        EXPECT_EQ(clamp_to_screen(c.at, window, screen), c.expected) << c.at.x() << "," << c.at.y();
    // A screen smaller than the window: the top-left corner stays visible.
    EXPECT_EQ(clamp_to_screen({50, 50}, window, QRect(0, 0, 300, 600)), QPoint(0, 0));
    // A screen with an origin: the window stays on that screen.
    EXPECT_EQ(clamp_to_screen({100, 100}, window, QRect(1920, 0, 1280, 1024)), QPoint(1920, 100));
    // The right limit counts from the screen's origin: 1920 + 1280 - 400 = 2800. The -5 is raised
    // to the screen's top at 0.
    EXPECT_EQ(clamp_to_screen({4000, -5}, window, QRect(1920, 0, 1280, 1024)), QPoint(2800, 0));
}

// Runs one full round on the window thread. The toggles act at once there, so no event loop is
// needed between a toggle and its checks.
TEST_F(MainWindowFixture, ListeningGoesThroughReadyListeningReady) {
    build();
    auto* button = gui->toggle_button();
    auto* pill = gui->status_pill();
    EXPECT_EQ(button->text(), q("Start"));
    EXPECT_EQ(pill->text(), q("Ready"));
    EXPECT_EQ(pill->fill_color(), q("#222222"));
    EXPECT_EQ(pill->text_color(), q("#666666"));

    // Gives the start something to clear; its absence afterwards shows that listening begins with
    // a fresh panel.
    gui->log_message("old line");
    gui->toggle_listening();
    EXPECT_EQ(session.starts, 1);
    EXPECT_FALSE(gui->log_area()->toPlainText().contains(q("old line")));
    // The button names what a press would do next, not the present state, so it reads "Stop" while
    // listening.
    EXPECT_EQ(button->text(), q("Stop"));
    EXPECT_EQ(button->fill_color(), q("#ff4444"));
    EXPECT_EQ(button->text_color(), q("black"));
    EXPECT_EQ(pill->text(), q("Active Listening"));
    EXPECT_EQ(pill->fill_color(), q("#1a3a2a"));
    EXPECT_EQ(pill->text_color(), q("#00ff9d"));

    gui->toggle_listening();
    EXPECT_FALSE(session.running());
    EXPECT_EQ(button->text(), q("Start"));
    EXPECT_EQ(button->fill_color(), q("#00ff9d"));
    EXPECT_EQ(pill->text(), q("Ready"));
    EXPECT_EQ(pill->fill_color(), q("#222222"));
    EXPECT_EQ(pill->text_color(), q("#666666"));
}

TEST_F(MainWindowFixture, OffTheRecordHasAPillOfItsOwnUntilSwitchedBack) {
    build();
    auto* pill = gui->status_pill();
    // Found by its position in the menu. The text is asserted right below, so a reordered menu
    // fails there instead of triggering some other action.
    QAction* entry = gui->tray_menu()->actions()[3];
    ASSERT_EQ(entry->text(), q("Off the Record"));
    EXPECT_FALSE(entry->isChecked());

    entry->trigger();  // posted to the window thread
    // Waits on the session, which is the last thing known to be outside the window. A timeout ends
    // the test here, since the checks below would make no sense.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.on_record(); }, 5000));
    EXPECT_EQ(pill->text(), q("Off the Record"));
    EXPECT_EQ(pill->fill_color(), q("#3a2e12"));
    EXPECT_TRUE(entry->isChecked());
    EXPECT_TRUE(
        panel_lines(*gui).contains(q("Off the record: utterances are typed but not stored")));

    // Listening does not hide it, in either direction.
    gui->toggle_listening();
    EXPECT_TRUE(session.running());
    EXPECT_EQ(pill->text(), q("Off the Record"));
    gui->toggle_listening();
    EXPECT_EQ(pill->text(), q("Off the Record"));
    // Starts listening a third time, after a start and a stop, so that the return to the record
    // has "Active Listening" to show rather than "Ready".
    gui->toggle_listening();

    // Back on the record by voice: the pill shows listening again, the entry is unchecked.
    session.switch_by_voice(true);
    // The fake calls the handler from another thread, so the pill changes only when the event loop
    // runs. The menu entry is checked after the wait for the same reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->text() == q("Active Listening"); }, 5000));
    EXPECT_FALSE(entry->isChecked());
    // And off again by voice.
    session.switch_by_voice(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->text() == q("Off the Record"); }, 5000));
    EXPECT_TRUE(entry->isChecked());
    // Called on the window thread, so it takes effect at once and needs no wait, unlike the menu
    // entry and the voice command.
    gui->toggle_record();
    EXPECT_TRUE(session.on_record());
    EXPECT_EQ(pill->text(), q("Active Listening"));
}

TEST_F(MainWindowFixture, OffTheRecordFromTheSettingsShowsAtOnce) {
    // Set before the window exists. No event is processed after build(), so the window has to read
    // the state while it is being constructed.
    session.on_record_ = false;
    build();
    EXPECT_EQ(gui->status_pill()->text(), q("Off the Record"));
    EXPECT_TRUE(gui->tray_menu()->actions()[3]->isChecked());
}

TEST_F(MainWindowFixture, FailedStartShowsErrorAndNextToggleTriesAgain) {
    build();
    // Sends the session's lines into the panel during start(). They survive only if the window
    // clears the panel before it starts the session, which the exact list below verifies.
    session.report = gui->log_function();
    session.fail_with = "microphone missing";
    ASSERT_TRUE(gui->wait_for_background(std::chrono::seconds(5)));  // its line, then no other
    // Shows lines the background thread has already posted, so that they are cleared by the start
    // and cannot turn up between the two expected ones.
    QCoreApplication::processEvents();
    gui->log_message("before the start");
    gui->toggle_listening();
    // The panel was cleared, then shows the session's own line and the error.
    EXPECT_EQ(
        panel_lines(*gui),
        (QStringList{q("Starting up..."), q("Error starting recognition: microphone missing")}));
    EXPECT_EQ(gui->toggle_button()->text(), q("Start"));
    EXPECT_EQ(gui->toggle_button()->fill_color(), q("#00ff9d"));
    EXPECT_EQ(gui->status_pill()->text(), q("Error"));
    EXPECT_EQ(gui->status_pill()->fill_color(), q("#ff4444"));
    EXPECT_EQ(gui->status_pill()->text_color(), q("white"));
    EXPECT_EQ(panel_lines(*gui).last(), q("Error starting recognition: microphone missing"));

    // Takes the cause of the failure away. The next toggle must try a start, not a stop, and the
    // count of 2 includes the failed attempt.
    session.fail_with.clear();
    gui->toggle_listening();
    EXPECT_EQ(session.starts, 2);
    EXPECT_EQ(gui->status_pill()->text(), q("Active Listening"));
}

// The first text is used until the first toggle and does not come back: after two toggles writing
// is enabled again, as at the beginning, but the button now reads "Disable writing mode".
TEST_F(MainWindowFixture, WritingModeButtonTexts) {
    build();
    EXPECT_EQ(gui->writing_mode_btn()->text(), q("Writing Mode"));
    gui->toggle_writing_mode();
    EXPECT_FALSE(session.writing_enabled());
    EXPECT_EQ(gui->writing_mode_btn()->text(), q("Enable writing mode"));
    EXPECT_EQ(panel_lines(*gui).last(), q("Writing mode disabled"));
    gui->toggle_writing_mode();
    EXPECT_TRUE(session.writing_enabled());
    EXPECT_EQ(gui->writing_mode_btn()->text(), q("Disable writing mode"));
    EXPECT_EQ(panel_lines(*gui).last(), q("Writing mode enabled"));
    EXPECT_EQ(gui->writing_mode_btn()->fill_color(), q("#00ff9d"));
}

TEST_F(MainWindowFixture, UsageBlockUpdatesWordsAndCharges) {
    build();
    // A reference into the window, keyed by lower-case names; the labels are looked up again after
    // each message.
    const auto& labels = gui->usage_labels();
    struct Case {
        const char* text;
        const char* words;
        const char* charges;
    };
    // The rows run against one window and build on each other: where a message must change
    // nothing, the expected values are those left by the row before. The last row changes the
    // calls from 7 to 8 and leaves the words at 40.
    const Case cases[] = {
        {"--- Usage Statistics ---\nCharacters typed: 60\nWords typed: 12\nAPI calls: 3\n"
         "Total time: 0:01:05",
         "12", "3"},
        // Keys without regard to case and blanks.
        {"--- Usage Statistics ---\n   WORDS TYPED :  40 \n api CALLS:7", "40", "7"},
        // Without the exact marker nothing changes.
        {"Usage Statistics\nWords typed: 99\nAPI calls: 99", "40", "7"},
        {"--- usage statistics ---\nWords typed: 98", "40", "7"},
        // A block with only one of the keys changes only that card.
        {"--- Usage Statistics ---\nAPI calls: 8", "40", "8"},
    };
    for (const Case& c : cases) {
        gui->log_message(c.text);
        EXPECT_EQ(labels.at(q("words"))->text(), q(c.words)) << c.text;
        EXPECT_EQ(labels.at(q("api calls"))->text(), q(c.charges)) << c.text;
        // None of the messages speaks of notes, so this card has to keep its initial value
        // throughout.
        EXPECT_EQ(labels.at(q("notes"))->text(), q("0"));
    }
    // The block is shown as it came.
    EXPECT_TRUE(gui->log_area()->toPlainText().contains(q("Total time: 0:01:05")));
}

TEST_F(MainWindowFixture, TabSwitchKeepsTheLogAndMovesTheUnderline) {
    build();
    gui->show();
    // The text area is at most 144 pixels high, so 60 lines are far more than fit and the scroll
    // bar gets a range.
    for (int i = 0; i < 60; ++i) gui->log_message("line " + std::to_string(i));
    QScrollBar* bar = gui->log_area()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());  // the end is in view
    // Half way, so that a tab switch that jumped to either the top or the end would be noticed.
    bar->setValue(bar->maximum() / 2);
    const int scroll = bar->value();
    const QString content = gui->log_area()->toPlainText();

    QTest::mousePress(gui->usage_tab(), Qt::LeftButton);
    QTest::mouseRelease(gui->usage_tab(), Qt::LeftButton);
    EXPECT_EQ(gui->current_tab(), q("usage"));
    EXPECT_TRUE(gui->log_panel()->isHidden());
    EXPECT_FALSE(gui->stats_row()->isHidden());
    // The underline takes its place and width from the tab. Its row differs by one pixel between
    // the two: 20 under the usage tab, 19 under the logs tab.
    EXPECT_EQ(gui->tab_underline()->geometry(),
              QRect(gui->usage_tab()->x(), 20, gui->usage_tab()->width(), 3));
    EXPECT_EQ(gui->usage_tab()->palette().color(QPalette::WindowText), QColor(0x00, 0xff, 0x9d));

    QTest::mousePress(gui->logs_tab(), Qt::LeftButton);
    EXPECT_EQ(gui->current_tab(), q("logs"));
    EXPECT_FALSE(gui->log_panel()->isHidden());
    EXPECT_TRUE(gui->stats_row()->isHidden());
    EXPECT_EQ(gui->tab_underline()->geometry(),
              QRect(gui->logs_tab()->x(), 19, gui->logs_tab()->width(), 3));
    // Hiding and showing the panel must neither reload the text nor move the reader, although new
    // lines normally bring the end into view.
    EXPECT_EQ(gui->log_area()->toPlainText(), content);
    EXPECT_EQ(bar->value(), scroll);
}

// The session stays listening after a cancellation, but nothing is heard: the pill says so
// until the user stops.
TEST_F(MainWindowFixture, CancellationWhileListeningShowsErrorUntilStopped) {
    build();
    auto* pill = gui->status_pill();
    // Stops the test here if nothing was registered, as calling an empty function would throw.
    ASSERT_TRUE(session.cancel_handler);
    gui->toggle_listening();
    const std::string remedy = "check the network, then press Stop, then Start";
    std::thread([&] { session.cancel_handler(remedy); }).join();  // the speech callback thread
    // The handler has returned by now, but the window changes the pill only when its own thread
    // handles the posted work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->text() == q("Error"); }, 5000));
    EXPECT_EQ(pill->fill_color(), q(COLOR_RED));
    EXPECT_EQ(pill->text_color(), q("white"));
    // The button still offers "Stop", because the session has not been stopped by the cancellation
    // and the user is the one to end it.
    EXPECT_EQ(gui->toggle_button()->text(), q("Stop"));
    // The panel says what to do.
    EXPECT_EQ(panel_lines(*gui).back(),
              q("Listening has stopped: check the network, then press Stop, then Start."));
    gui->toggle_listening();
    EXPECT_EQ(pill->text(), q("Ready"));
    // Once stopped, a late cancellation changes nothing.
    session.cancel_handler(remedy);
    QCoreApplication::processEvents();
    EXPECT_EQ(pill->text(), q("Ready"));
    // Still exactly one such line: the late call neither changed the pill nor wrote to the panel.
    EXPECT_EQ(panel_lines(*gui).filter(q("Listening has stopped")).size(), 1);
    // The session lives longer than the window, so the window has to take its handler back; a
    // later cancellation would otherwise call into a destroyed object.
    gui.reset();
    EXPECT_FALSE(session.cancel_handler);
}

// While the connection is taken up again, the pill says so instead of "Active Listening".
TEST_F(MainWindowFixture, ReconnectingShowsInThePillUntilConnectedAgain) {
    // Without an AI processor there is no catch-up thread whose line could become the panel's last
    // one.
    build(/*with_ai=*/false);
    auto* pill = gui->status_pill();
    ASSERT_TRUE(session.reconnect_handler);
    gui->toggle_listening();
    ASSERT_EQ(pill->text(), q("Active Listening"));
    std::thread([&] { session.reconnect_handler(true); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->text() == q("Reconnecting…"); }, 5000));
    EXPECT_EQ(pill->fill_color(), q(DictoroGUI::RECONNECTING_FILL));
    EXPECT_EQ(pill->text_color(), q(DictoroGUI::RECONNECTING_TEXT));
    EXPECT_EQ(panel_lines(*gui).back(),
              q("Connection to the speech service lost; reconnecting..."));
    // False means that the connection is back. The pill must regain both its text and its colours.
    std::thread([&] { session.reconnect_handler(false); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->text() == q("Active Listening"); }, 5000));
    EXPECT_EQ(pill->fill_color(), q("#1a3a2a"));
    EXPECT_EQ(pill->text_color(), q(COLOR_ACCENT));

    // Retried in vain: the cancellation wins.
    session.reconnect_handler(true);
    // Both calls are made before any event is handled, so the window receives them in this order
    // and has to end with the later one.
    session.cancel_handler("check the network, then press Stop, then Start");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->text() == q("Error"); }, 5000));
    // Stopped: a late word of the connection changes nothing.
    gui->toggle_listening();
    // The window is stopped by now, so this must leave "Ready" alone, just as a late cancellation
    // does.
    session.reconnect_handler(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(pill->text(), q("Ready"));
    gui.reset();
    EXPECT_FALSE(session.reconnect_handler);
}

TEST_F(MainWindowFixture, LinesFromABackgroundThreadArriveWholeAndInOrder) {
    // The other background source, the catch-up, is left out, so that the writer's lines are the
    // only ones to arrive.
    build(/*with_ai=*/false);
    gui->clear_log();
    // Each message carries two lines, which makes 4000 in all. That has to exceed the panel's
    // limit, so that the trimming is tested along with the order.
    constexpr int LINES = 2000;
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        for (int i = 0; i < LINES; ++i) gui->log_message("bg " + std::to_string(i) + "\nsecond");
        returned = true;
    });
    // If log_message() waited for the window thread, this would hang, as that thread is blocked in
    // the join.
    writer.join();  // never waits for the window thread, which is not running events meanwhile
    EXPECT_TRUE(returned);
    // The panel keeps the newest lines: the last messages, whole and in order.
    const QString last = q("bg ") + QString::number(LINES - 1);
    // Looks at the last line but one, since "second" closes each message. Seeing the final number
    // there means that the whole queue has been worked off.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList lines = panel_lines(*gui);
            return lines.size() >= 2 && lines[lines.size() - 2] == last;
        },
        20000));
    const QStringList lines = panel_lines(*gui);
    const int kept = DictoroGUI::LOG_PANEL_MAX_LINES;
    ASSERT_EQ(lines.size(), kept);
    ASSERT_LT(kept, 2 * LINES);
    // Two lines per message, so the panel holds the last kept / 2 messages. With a limit of 1000,
    // for example, that would be 500, and the first one shown would be number 1500. The limit has
    // to be even, or the panel would start with a "second".
    const int first = LINES - kept / 2;
    for (int i = 0; i < kept / 2; ++i) {
        ASSERT_EQ(lines[2 * i], q("bg ") + QString::number(first + i));
        ASSERT_EQ(lines[2 * i + 1], q("second"));
    }
}

TEST_F(MainWindowFixture, ClearLogDropsWhatOtherThreadsLoggedBeforeIt) {
    build(/*with_ai=*/false);
    // Logged before the clear but not yet shown: the clear takes it away too.
    std::thread([&] { gui->log_message("late line from a worker"); }).join();
    // Runs on the window thread, where the worker's line is still waiting. It has to empty the
    // queue as well as the panel.
    gui->clear_log();
    EXPECT_EQ(panel_lines(*gui), (QStringList{q("Log cleared")}));
    // Gives the line's posted event a chance to run; it must find nothing left to show.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel_lines(*gui), (QStringList{q("Log cleared")}));
}

TEST_F(MainWindowFixture, WindowThreadLineComesAfterEarlierLinesOfOtherThreads) {
    build(/*with_ai=*/false);
    gui->clear_log();
    std::thread([&] { gui->log_message("worker first"); }).join();
    // A line from the window thread is shown at once, so the ones already waiting have to be shown
    // first, or the order would be turned round.
    gui->log_message("window second");
    EXPECT_EQ(panel_lines(*gui),
              (QStringList{q("Log cleared"), q("worker first"), q("window second")}));
    // The event posted for the worker's line is still due. It must not add that line a second
    // time, so the count stays at 3.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel_lines(*gui).size(), 3);
}

TEST_F(MainWindowFixture, EveryLogLineHasTwoPixelsAboveAndBelow) {
    build(/*with_ai=*/false);
    gui->show();
    const int pitch = gui->log_line_pitch();
    // The font's line and 2 + 2 pixels of spacing.
    EXPECT_EQ(pitch, qCeil(QFontMetricsF(gui->log_area()->font()).height()) + 4);
    for (int round = 0; round < 2; ++round) {  // also after a clear
        gui->clear_log();
        gui->log_message("first");
        gui->log_message("second\nthird");
        // Without a blank to break at, so it also shows that the panel wraps inside a word instead
        // of running off to the right.
        gui->log_message(std::string(120, 'w'));  // wraps: its lines are spaced alike
        std::thread([&] { gui->log_message("from a worker"); }).join();
        // Six paragraphs: "Log cleared", "first", "second", "third", the long one and the
        // worker's. The last of them arrives only through the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel_lines(*gui).size() == 6; }, 5000))
            << panel_lines(*gui).join(q("|")).toStdString();
        QTextDocument* document = gui->log_area()->document();
        QAbstractTextDocumentLayout* layout = document->documentLayout();
        int index = 0;  // of the line on the panel, wrapped lines counted
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            // A line's position is relative to its paragraph, so the paragraph's top is added
            // below to get its place in the document.
            const qreal top = layout->blockBoundingRect(block).top();
            for (int i = 0; i < block.layout()->lineCount(); ++i, ++index) {
                const QTextLine line = block.layout()->lineAt(i);
                // Line number times pitch, wrapped lines included, so no paragraph may add spacing
                // of its own. At a pitch of 20, for example, the fifth line would start at 80.
                EXPECT_NEAR(top + line.y(), index * pitch, 0.5) << index;
                EXPECT_NEAR(line.height() + 4, pitch, 1.0) << index;
            }
        }
        // The checks in the loop would also pass on a document with too few lines; this count
        // makes sure that they ran on the expected ones.
        EXPECT_EQ(index, 6 + 2);  // the long line took three
        EXPECT_NEAR(layout->documentSize().height(), index * pitch, 0.5);
        // As drawn: the spacing stands below each line's text, so that between two lines there
        // are 4 blank rows (2 below the one, 2 above the other); the first line's 2 above lie
        // between the text area's top and the view's.
        const QImage view = gui->log_area()->viewport()->grab().toImage();
        int inked_lines = 0;
        // A band is the strip of one line in the picture. Bands line up with the text even if the
        // view is scrolled, because it starts at a whole line.
        for (int band = 0; band < index; ++band) {
            bool inked = false;
            for (int y = band * pitch; y < (band + 1) * pitch && y < view.height(); ++y) {
                bool row_ink = false;
                // The panel is dark and its text light, so a grey value above 0x40 counts as ink
                // and the background does not.
                for (int x = 0; x < view.width(); ++x) row_ink |= qGray(view.pixel(x, y)) > 0x40;
                // The last 4 rows of a band must be blank. At a pitch of 20, band 1 covers rows 20
                // to 39, of which 36 to 39 are checked.
                if (y >= (band + 1) * pitch - 4) {
                    EXPECT_FALSE(row_ink) << "line " << band << ", row " << y;
                }
                inked |= row_ink;
            }
            inked_lines += inked ? 1 : 0;
        }
        // Makes sure that text was drawn at all, since blank bands would satisfy the check above.
        // A view too low for all lines shows only as many as fit.
        EXPECT_EQ(inked_lines, std::min(index, view.height() / pitch));
    }
}

// Scrolled by wheel or touchpad, the panel shows whole lines only: its view is a whole number
// of lines high and always starts at a line.
TEST_F(MainWindowFixture, LogPanelScrollsByWholeLines) {
    build(/*with_ai=*/false);
    gui->show();
    // Every seventh message is long enough to wrap, so that scrolling by lines is tested across
    // wrapped paragraphs and not just across messages.
    for (int i = 0; i < 80; ++i)
        gui->log_message(i % 7 == 0 ? "long " + std::string(100, 'x')
                                    : "line " + std::to_string(i));
    QCoreApplication::processEvents();
    const int pitch = gui->log_line_pitch();
    QTextEdit* area = gui->log_area();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 20 * pitch);
    // View and range must both be whole multiples of the pitch. Otherwise the lowest position,
    // with the end in view, would cut the top line.
    EXPECT_EQ(area->viewport()->height() % pitch, 0);
    EXPECT_EQ(bar->maximum() % pitch, 0);
    EXPECT_EQ(bar->value(), bar->maximum());  // the end in view
    // The desktop's setting for lines per notch. The cases are expressed in it, so that they hold
    // for other values than the usual 3.
    const int lines_per_notch = QApplication::wheelScrollLines();
    struct Event {
        int angle;
        int pixels;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        int lines;  // moved, positive down
    };
    const int third = 120 / lines_per_notch;  // one line's share of a notch
    // With 3 lines per notch, a half notch is worth one and a half lines: two of them make 3,
    // while an angle of 39 stays short of the 40 for one line. At a pitch of 20, pixel steps of 23
    // give one line with 3 left over, and two steps of 11 make 22, again one line. Their angles
    // are far too small to account for these moves.
    const std::vector<Case> cases = {
        {"a notch up", {{120, 0}}, -lines_per_notch},
        {"a notch down", {{-120, 0}}, lines_per_notch},
        {"half notches add up", {{60, 0}, {60, 0}}, -lines_per_notch},
        {"less than a line: nothing", {{third - 1, 0}}, 0},
        {"pixels: a line and a bit", {{10, pitch + 3}}, -1},
        {"pixels add up", {{-5, -(pitch / 2 + 1)}, {-5, -(pitch / 2 + 1)}}, 1},
    };
    for (const Case& c : cases) {
        // Half way up, with no rest left of the case before.
        bar->setValue(bar->maximum() / 2 / pitch * pitch);
        // A full notch up and one down, in the phase of a plain wheel. The start is read only
        // after them, so the case measures nothing of what they moved.
        for (const auto& e : {120, -120}) {
            QWheelEvent reset(QPointF(5, 5), area->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
                              QPoint(0, e), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(area->viewport(), &reset);
        }
        const int start = bar->value();
        for (const Event& e : c.events) {
            QWheelEvent event(QPointF(5, 5), area->viewport()->mapToGlobal(QPointF(5, 5)),
                              QPoint(0, e.pixels), QPoint(0, e.angle), Qt::NoButton, Qt::NoModifier,
                              Qt::ScrollUpdate, false);
            QApplication::sendEvent(area->viewport(), &event);
        }
        // Scroll values grow downwards while a positive angle means up, hence the negative counts
        // for upward cases.
        EXPECT_EQ(bar->value() - start, c.lines * pitch) << c.name;
        EXPECT_EQ(bar->value() % pitch, 0) << c.name;
        // No ink on the view's top row: the top line is whole.
        const QImage view = area->viewport()->grab().toImage();
        bool ink = false;
        for (int x = 0; x < view.width(); ++x) ink |= qGray(view.pixel(x, 0)) > 0x40;
        EXPECT_FALSE(ink) << c.name;
    }
    // Never past either end.
    bar->setValue(0);
    // An angle of 1200 is ten notches up from the very top, and the value has to stay at 0.
    QWheelEvent up(QPointF(5, 5), area->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
                   QPoint(0, 1200), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &up);
    EXPECT_EQ(bar->value(), 0);
}

// The panel keeps the newest lines only (the file log has them all).
TEST_F(MainWindowFixture, LogPanelKeepsABoundedNumberOfLines) {
    build(/*with_ai=*/false);
    gui->show();
    gui->clear_log();
    // The expected first line below counts on a limit above 600. With a smaller one, none of the
    // first lines would be left.
    const int max = DictoroGUI::LOG_PANEL_MAX_LINES;
    for (int i = 0; i < max; ++i) gui->log_message("line " + std::to_string(i));
    // Two lines per message: with "Log cleared", 1 + max + 600 lines go in, so the oldest 601 have
    // to go. These are the cleared notice and numbers 0 to 599.
    for (int i = 0; i < 300; ++i) gui->log_message("more " + std::to_string(i) + "\nand more");
    QCoreApplication::processEvents();
    const QStringList lines = panel_lines(*gui);
    ASSERT_EQ(lines.size(), max);
    EXPECT_EQ(lines.back(), q("and more"));
    EXPECT_EQ(lines[lines.size() - 2], q("more 299"));
    // "Log cleared" and the first 600 lines made room for the 600 new ones.
    EXPECT_EQ(lines.front(), q("line 600"));
    // The end in view, at a whole line.
    QScrollBar* bar = gui->log_area()->verticalScrollBar();
    // Lines removed at the top shorten the document, and the view still has to end up at its new
    // end.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->value() % gui->log_line_pitch(), 0);
}

TEST_F(MainWindowFixture, PaletteAndFontsAreTheDesignedOnes) {
    struct Colour {
        const char* name;
        const char* value;
        const char* expected;
    };
    // Compared as text with EXPECT_STREQ, because == on two C strings would compare their
    // addresses.
    for (Colour c :
         {Colour{"COLOR_BG", COLOR_BG, "#0a0a0a"}, Colour{"COLOR_CARD", COLOR_CARD, "#111111"},
          Colour{"COLOR_ACCENT", COLOR_ACCENT, "#00ff9d"},
          Colour{"COLOR_TEXT_WHITE", COLOR_TEXT_WHITE, "#ffffff"},
          Colour{"COLOR_TEXT_GREY", COLOR_TEXT_GREY, "#888888"},
          Colour{"COLOR_RED", COLOR_RED, "#ff4444"}})
        EXPECT_STREQ(c.value, c.expected) << c.name;
    struct Font {
        const char* name;
        const QFont& font;
        int points;
        bool bold;
    };
    for (const Font& f : {Font{"FONT_MAIN", DictoroGUI::FONT_MAIN(), 10, false},
                          Font{"FONT_BOLD", DictoroGUI::FONT_BOLD(), 10, true},
                          Font{"FONT_HEADER", DictoroGUI::FONT_HEADER(), 14, true},
                          Font{"FONT_LABEL", DictoroGUI::FONT_LABEL(), 9, true}}) {
        EXPECT_EQ(f.font.family(), q("DejaVu Sans")) << f.name;
        EXPECT_EQ(f.font.pointSize(), f.points) << f.name;
        EXPECT_EQ(f.font.bold(), f.bold) << f.name;
    }
    build();
    EXPECT_EQ(gui->palette().color(QPalette::Window), QColor(0x0a, 0x0a, 0x0a));
    // The accent marks the tab that is selected when the window opens, and grey the other one.
    EXPECT_EQ(gui->logs_tab()->palette().color(QPalette::WindowText), QColor(0x00, 0xff, 0x9d));
    EXPECT_EQ(gui->usage_tab()->palette().color(QPalette::WindowText), QColor(0x88, 0x88, 0x88));
}

TEST_F(MainWindowFixture, FooterChipsAreOneLineHighWithThreePixelsAround) {
    build();
    const QString names[] = {q("chip_in"), q("chip_W"), q("chip_f"), q("chip_IG")};
    // The footer's inner left margin of 10 pixels, then the 3 pixels around a chip.
    int expected_x = 10 + 3;
    for (const QString& name : names) {
        auto* chip = gui->footer()->findChild<QLabel*>(name);
        ASSERT_NE(chip, nullptr) << name.toStdString();
        const QFontMetrics metrics(chip->font());
        EXPECT_EQ(chip->height(), metrics.height() + 2) << name.toStdString();
        // The width comes from three digits of the chip's own font plus 4 pixels, whatever its
        // text is, so the chips are equally wide if their fonts are the same.
        EXPECT_EQ(chip->width(), metrics.horizontalAdvance(q("0")) * 3 + 4) << name.toStdString();
        EXPECT_EQ(chip->x(), expected_x) << name.toStdString();
        // In the middle of the footer, well inside its 6-pixel band.
        EXPECT_LE(std::abs(chip->y() * 2 + chip->height() - 36), 1) << name.toStdString();
        EXPECT_GE(chip->y(), 6 + 3);
        // The next chip follows after 6 pixels: 3 on the right of this one and 3 on the left of
        // the next. The names above therefore have to be in the order of the row.
        expected_x += chip->width() + 6;
    }
}

TEST_F(MainWindowFixture, StatCardsAreCentredInTheirShares) {
    build();
    // Three shares of (384 - 3 * 8) / 3 = 120 pixels, each followed by 8: cards 116 wide at 2
    // pixels into their share.
    std::vector<int> xs;
    // children() also lists objects that are not widgets, such as a layout; the cast leaves those
    // out.
    for (const QObject* child : gui->stats_row()->children())
        if (const auto* card = qobject_cast<const QWidget*>(child)) xs.push_back(card->x());
    // Sorted, because the order of the children need not be their order on the screen.
    std::sort(xs.begin(), xs.end());
    // A share and its gap take 128 pixels, and a card sits (120 - 116) / 2 = 2 into its share: 2,
    // 128 + 2 = 130 and 256 + 2 = 258.
    EXPECT_EQ(xs, (std::vector<int>{2, 130, 258}));
}

TEST_F(MainWindowFixture, ClockIconHandsAndDotSitOnWholePixels) {
    build();
    // Converted to a format that is not premultiplied with alpha, so that pixel values can be
    // compared directly. value() is not needed: an absent image would already throw or fail here.
    const QImage clock =
        gui->icon_images().at(q("datetime"))->toImage().convertToFormat(QImage::Format_ARGB32);
    const auto alpha = [&](int x, int y) { return qAlpha(clock.pixel(x, y)); };
    // The hands (9, 6)-(9, 9) and (9, 9)-(12, 9), the dot (8, 8)-(10, 10): fully white.
    for (QPoint p : {QPoint(9, 6), QPoint(9, 7), QPoint(10, 9), QPoint(11, 9), QPoint(12, 9),
                     QPoint(8, 8), QPoint(10, 10), QPoint(8, 10)}) {
        EXPECT_EQ(clock.pixel(p), qRgba(255, 255, 255, 255)) << p.x() << "," << p.y();
    }
    // And nothing beside them.
    for (QPoint p : {QPoint(8, 6), QPoint(10, 6), QPoint(9, 5), QPoint(13, 9), QPoint(12, 8),
                     QPoint(12, 10), QPoint(7, 9), QPoint(9, 11)})
        EXPECT_EQ(alpha(p.x(), p.y()), 0) << p.x() << "," << p.y();
    // The ring's top runs through row 3, not half in row 2 and half in row 3.
    EXPECT_GT(alpha(9, 3), 150);
    // Rows 2 and 4 may carry only a trace of smoothing, which makes the ring one pixel thick at
    // this place.
    EXPECT_LT(alpha(9, 2), 30);
    EXPECT_LT(alpha(9, 4), 30);
}

TEST_F(MainWindowFixture, TextFromOutsideIsShownAsPlainText) {
    build();
    // Read as rich text, this would appear as a bold x and an ampersand. It has to come out
    // character by character.
    gui->log_message("<b>x</b> &amp;");
    EXPECT_EQ(panel_lines(*gui).last(), q("<b>x</b> &amp;"));
    // A QLabel guesses its format by default and would render text that looks like markup, so the
    // plain format must be set on the labels explicitly.
    for (const QLabel* label : gui->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(MainWindowFixture, ShortcutsAreRegisteredInOrderAndReported) {
    build();
    const auto events = journal.copy();
    std::vector<std::string> hotkeys;
    // rfind() with position 0 tests for a prefix. The blank after "hotkey" keeps
    // "hotkeys.unregister_all" out.
    for (const auto& e : events)
        if (e.rfind("hotkey ", 0) == 0) hotkeys.push_back(e);
    EXPECT_EQ(hotkeys, (std::vector<std::string>{"hotkey <ctrl>+<alt>+s", "hotkey <ctrl>+<alt>+m",
                                                 "hotkey <ctrl>+<alt>+x"}));
    const QString text = gui->log_area()->toPlainText();
    EXPECT_TRUE(
        text.contains(q("Keyboard shortcuts enabled:\nCtrl+Alt+S: Start/Stop\n"
                        "Ctrl+Alt+M: Minimize/Restore\nCtrl+Alt+X: Exit")));

    // A hotkey fires on the facility's thread; the work happens on the window thread.
    ASSERT_EQ(hotkey_actions.size(), 3u);
    // Index 0 is the first combination registered, the one that starts and stops. The join shows
    // that the action returns without waiting for the window thread.
    std::thread([&] { hotkey_actions[0](); }).join();
    // The journaled order and this check belong together: the work must not run on the thread of
    // the hotkeys, where touching widgets is not allowed.
    EXPECT_FALSE(session.running());  // not yet: only posted
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.running(); }, 5000));
    EXPECT_EQ(gui->toggle_button()->text(), q("Stop"));
}

// A desktop that binds the set itself answers later, on its own thread, with the keys it chose.
class LaterHotkeys : public platform::GlobalHotkeys {
  public:
    explicit LaterHotkeys(std::vector<platform::HotkeyBinding>& asked) : asked_(asked) {}
    // Fails the test when called. This class answers for the whole set in register_hotkeys(), so a
    // window that registered the shortcuts one by one would come to light here.
    bool register_hotkey(const std::string&, std::function<void()>, std::string*) override {
        ADD_FAILURE() << "the set is registered as a whole";
        return false;
    }
    void register_hotkeys(std::vector<platform::HotkeyBinding> bindings,
                          platform::HotkeyResults on_results) override {
        // Copies the bindings to the test, which checks what was asked for and later fires an
        // action as the desktop would.
        asked_ = bindings;
        // Joined at once, so the answer has been given before this call returns, but from another
        // thread. The window thus gets it while it is still being built.
        std::thread([bindings, on_results] {
            // Two bindings are accepted with keys that differ from those asked for, and the third
            // is refused with a reason. Indexing like this relies on the window asking for three.
            on_results({{bindings[0].id, true, "CTRL+ALT+s", {}},
                        {bindings[1].id, true, "LOGO+w", {}},
                        {bindings[2].id, false, {}, "Exit was not bound by the desktop"}});
        }).join();
    }
    void unregister_all() noexcept override {}

  private:
    std::vector<platform::HotkeyBinding>& asked_;
};

TEST_F(MainWindowFixture, ADesktopsLaterAnswerIsReportedOnTheWindowThreadWithItsKeys) {
    std::vector<platform::HotkeyBinding> asked;
    // Has to be set before build(), which consults it when the window asks for its hotkeys. The
    // object writes into the local vector, so its use of it is confined to this test.
    hotkeys_factory = [&] { return std::make_unique<LaterHotkeys>(asked); };
    build();
    std::vector<std::string> ids;
    for (const auto& b : asked) ids.push_back(b.id + " " + b.description + " " + b.combination);
    EXPECT_EQ(ids, (std::vector<std::string>{"toggle_listening Start/Stop <ctrl>+<alt>+s",
                                             "toggle_window Minimize/Restore <ctrl>+<alt>+m",
                                             "quit Exit <ctrl>+<alt>+x"}));
    // Answered on another thread: the window reports it from its own.
    EXPECT_FALSE(gui->log_area()->toPlainText().contains(q("Keyboard shortcuts enabled:")));
    // The refusal comes first, then the accepted shortcuts with the keys the desktop chose:
    // "LOGO+w" takes the place of the Ctrl+Alt+M that was asked for, and the refused exit is not
    // listed.
    const QString expected =
        q("Could not register shortcuts: Exit was not bound by the desktop\n"
          "Keyboard shortcuts enabled:\nCTRL+ALT+s: Start/Stop\nLOGO+w: Minimize/Restore");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return gui->log_area()->toPlainText().contains(expected); }, 5000))
        << gui->log_area()->toPlainText().toStdString();

    ASSERT_EQ(asked.size(), 3u);
    // Fires the action the desktop was handed, from a foreign thread. It must still lead to the
    // window's toggle after the set was only partly accepted.
    std::thread([&] { asked[0].action(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.running(); }, 5000));
}

TEST_F(MainWindowFixture, ACombinationHeldElsewhereLeavesTheOthersWorking) {
    // Refuses each of the three in turn, to show that the window goes on registering after a
    // refusal at any place, the first included.
    for (int held = 0; held < 3; ++held) {
        SCOPED_TRACE(held);
        rebuild(held);
        std::vector<std::string> hotkeys;
        for (const auto& e : journal.copy())
            if (e.rfind("hotkey ", 0) == 0) hotkeys.push_back(e);
        EXPECT_EQ(hotkeys.size(), 3u);
        // Three attempts, two successes: the refused action is not kept by the fake.
        EXPECT_EQ(hotkey_actions.size(), 2u);
        const char* combinations[] = {"<ctrl>+<alt>+s", "<ctrl>+<alt>+m", "<ctrl>+<alt>+x"};
        QStringList lines = {q("Ctrl+Alt+S: Start/Stop"), q("Ctrl+Alt+M: Minimize/Restore"),
                             q("Ctrl+Alt+X: Exit")};
        // takeAt() removes the line and returns it, so what is left in the list is exactly what
        // the panel should name as enabled.
        const QString refused = lines.takeAt(held);
        const QString text = gui->log_area()->toPlainText();
        EXPECT_TRUE(text.contains(q("Could not register shortcuts: ") + q(combinations[held]) +
                                  q(" is held by another program\nKeyboard shortcuts enabled:\n") +
                                  lines.join(QLatin1Char('\n'))))
            << text.toStdString();
        EXPECT_FALSE(text.contains(refused));
    }
    // Ctrl+Alt+S held elsewhere: quit still works from the keyboard.
    rebuild(0);
    // With the first one refused, the remaining actions are those for the window and for quitting,
    // so index 1 is the exit.
    ASSERT_EQ(hotkey_actions.size(), 2u);
    std::thread([&] { hotkey_actions[1](); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return journal.contains("end_event_loop"); }, 5000));
}

TEST_F(MainWindowFixture, AiProcessingStartsCatchUpAndScheduler) {
    build();
    // This only makes sure that the background work is over. The line it logged is still posted,
    // so a second wait follows that runs the event loop.
    ASSERT_TRUE(gui->wait_for_background(std::chrono::seconds(5)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return gui->log_area()->toPlainText().contains(q("caught up")); }, 5000));
    const QString text = gui->log_area()->toPlainText();
    EXPECT_TRUE(text.contains(q("AI processing enabled")));
    EXPECT_TRUE(text.contains(q("schedule info")));
    EXPECT_TRUE(
        text.contains(q("AI processing runs every 3 hours at: 12 AM, 3 AM, 6 AM, 9 AM, "
                        "12 PM, 3 PM, 6 PM, 9 PM")));
    EXPECT_TRUE(text.contains(q("caught up")));
    const auto events = journal.copy();
    EXPECT_NE(std::find(events.begin(), events.end(), "ai.start_scheduler"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "ai.catch_up"), events.end());
    // What the details window tells of the next digest.
    EXPECT_EQ(gui->next_digest_time(), "2025-03-14 18:00:00");
}

// The AI processor may wait for its key from the keychain: the hotkeys are registered first,
// and the scheduler starts only once it is made.
TEST_F(MainWindowFixture, TheAiProcessorIsMadeAfterTheHotkeysAndBeforeItsScheduler) {
    build();
    const auto events = journal.copy();
    // Gives the position of an event's first entry, or the number of entries if it is absent. The
    // ASSERT below therefore proves that the processor was made at all before positions are
    // compared.
    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    ASSERT_LT(at("create_ai"), static_cast<std::ptrdiff_t>(events.size()));
    EXPECT_LT(at("hotkey <ctrl>+<alt>+x"), at("create_ai"));
    EXPECT_LT(at("create_ai"), at("ai.start_scheduler"));
}

TEST_F(MainWindowFixture, FailingCatchUpIsReported) {
    // The fake throws on the background thread. The window has to catch it there, since an
    // exception that leaves a thread's function ends the program.
    build(true, true, "database locked");
    ASSERT_TRUE(gui->wait_for_background(std::chrono::seconds(5)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return gui->log_area()->toPlainText().contains(
                q("Error checking missed runs: database locked"));
        },
        5000));
}

TEST_F(MainWindowFixture, WithoutAiNoSchedulerNoCatchUpNoScheduleLines) {
    struct Case {
        bool with_ai;
        bool available;
    };
    // Two ways to have no AI: no factory at all, and a factory whose processor says it is not
    // available. The window must treat them alike.
    for (Case c : {Case{false, false}, Case{true, false}}) {
        journal.events.clear();
        build(c.with_ai, c.available);
        const QString text = gui->log_area()->toPlainText();
        EXPECT_TRUE(text.contains(q("AI processing not available (check API for API_KEY)")));
        EXPECT_FALSE(text.contains(q("AI processing runs every 3 hours")));
        // In the second case the factory does run and journals "create_ai". This does not begin
        // with "ai." and so is allowed, while any call that starts work is not.
        for (const auto& e : journal.copy()) EXPECT_EQ(e.rfind("ai.", 0), std::string::npos) << e;
        EXPECT_EQ(gui->next_digest_time(), "");  // no digest to wait for
        // Ends this window before the next build(), so that its end cannot clear the handlers of
        // the new one from the shared session.
        gui.reset();
    }
}

TEST_F(MainWindowFixture, QuitStopsEverythingInOrder) {
    build();
    // Lets the catch-up finish first, or its entry could fall between those of the quit.
    gui->wait_for_background(std::chrono::seconds(5));
    // The session has to be running, so that the quit has something to stop.
    gui->toggle_listening();
    journal.events.clear();
    gui->quit_app();
    // The two tray entries come from different fakes: unregistering the hotkeys still sees the
    // icon, and the end of the event loop no longer does. The icon is thus removed between these
    // two steps, and the event loop ends last.
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"session.stop", "ai.stop_scheduler",
                                                        "hotkeys.unregister_all", "tray shown",
                                                        "tray gone", "end_event_loop"}));
    // The buttons are not updated by a quit.
    EXPECT_EQ(gui->toggle_button()->text(), q("Stop"));
}

TEST_F(MainWindowFixture, CloseRequestHidesUntilRoutedToQuit) {
    build();
    gui->show();
    QCloseEvent first;
    QApplication::sendEvent(gui.get(), &first);
    EXPECT_TRUE(gui->hidden());
    // A close event starts out accepted, so the window must have refused it. Otherwise Qt would go
    // on and close the window.
    EXPECT_FALSE(first.isAccepted());

    // From here on a close request leads to the handler instead of hiding the window.
    gui->set_close_handler([this] { gui->quit_app(); });
    QCloseEvent second;
    QApplication::sendEvent(gui.get(), &second);
    const auto events = journal.copy();
    EXPECT_EQ(events.back(), "end_event_loop");
}

TEST_F(MainWindowFixture, ToggleWindowHidesAndRestoresOnTheScreen) {
    build();
    gui->show();
    const QSize screen = gui->screen()->geometry().size();
    // Leaves 300 of the 400 pixels beyond the right edge, so that the restoring has something to
    // correct.
    gui->move(screen.width() - 100, 5);
    gui->toggle_window();
    EXPECT_TRUE(gui->hidden());
    EXPECT_FALSE(gui->isVisible());
    // Hiding gives one notification. The comparison comes before the window is shown again, so a
    // second one from hiding would be seen here.
    EXPECT_EQ(notifications,
              (std::vector<QString>{
                  q("Right-click the tray icon to restore | Dictoro minimized to tray")}));
    gui->toggle_window();
    EXPECT_FALSE(gui->hidden());
    EXPECT_TRUE(gui->isVisible());
    // On a screen 1920 wide the window was left at 1820 and comes back at 1520. The height of 5
    // was on the screen already and stays.
    EXPECT_EQ(gui->pos(), QPoint(screen.width() - 400, 5));
}

TEST_F(MainWindowFixture, LinesLoggedWhileInTheTrayAreAllThereWithTheEndInView) {
    build(/*with_ai=*/false);
    // Lines shown before the window was ever laid out: the end is in view at the first show.
    for (int i = 0; i < 60; ++i) gui->log_message("early " + std::to_string(i));
    gui->show();
    QCoreApplication::processEvents();
    QScrollBar* bar = gui->log_area()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    gui->clear_log();
    gui->minimize_to_tray();
    // Logged from another thread while the window is hidden; the event loop has to go on taking
    // such lines in.
    std::thread([&] {
        for (int i = 0; i < 50; ++i) gui->log_message("hidden " + std::to_string(i));
    }).join();
    // The 50 lines and "Log cleared" make 51, which is also why the comparison below starts at
    // index 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel_lines(*gui).size() == 51; }, 5000));
    gui->show_window();
    QCoreApplication::processEvents();
    const QStringList lines = panel_lines(*gui);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(lines[1 + i], q("hidden ") + QString::number(i));
    // The range is checked first, because without one the next comparison would hold for an empty
    // scroll bar too.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MainWindowFixture, WithoutTrayHidingMinimisesInsteadOfStranding) {
    tray_available = false;
    build();
    gui->show();
    gui->minimize_to_tray();
    // hidden() is the window's own idea of being put away. Qt's isHidden() stays false, since a
    // minimised window still counts as shown and can be brought back from the task bar.
    EXPECT_TRUE(gui->hidden());
    EXPECT_TRUE(gui->isMinimized());  // iconified, never withdrawn
    EXPECT_FALSE(gui->isHidden());
    EXPECT_TRUE(notifications.empty());
    gui->toggle_window();
    EXPECT_FALSE(gui->hidden());
    EXPECT_TRUE(gui->isVisible());
    EXPECT_FALSE(gui->isMinimized());

    // The window manager brings the iconified window back by itself: the next toggle hides.
    gui->toggle_window();
    ASSERT_TRUE(gui->isMinimized());
    // Changes the state from outside, without any call to the window's own restore. hidden()
    // therefore has to follow the real state; a remembered flag would make the next toggle restore
    // again instead of hiding.
    gui->setWindowState(gui->windowState() & ~Qt::WindowMinimized);
    ASSERT_FALSE(gui->isMinimized());
    EXPECT_FALSE(gui->hidden());
    gui->toggle_window();
    EXPECT_TRUE(gui->hidden());
    EXPECT_TRUE(gui->isMinimized());
}

TEST_F(MainWindowFixture, TrayMenuHasFiveEntriesThatActOnTheWindowThread) {
    build();
    ASSERT_NE(gui->tray_menu(), nullptr);
    QStringList names;
    for (QAction* a : gui->tray_menu()->actions()) names << a->text();
    // The other tests pick entries by these positions, so the order is part of what is checked.
    EXPECT_EQ(names, (QStringList{q("Restore Window (Ctrl+Alt+M)"), q("Start/Stop (Ctrl+Alt+S)"),
                                  q("Clear Log"), q("Off the Record"), q("Exit (Ctrl+Alt+X)")}));
    EXPECT_EQ(gui->tray_icon()->toolTip(), q("Dictoro (Right-click to restore)"));

    // The catch-up thread's line is the only one from another thread; once it is logged,
    // nothing else may reach the panel but what this test logs.
    ASSERT_TRUE(gui->wait_for_background(std::chrono::seconds(5)));
    gui->log_message("something");
    gui->tray_menu()->actions()[2]->trigger();
    EXPECT_NE(panel_lines(*gui).first(), q("Log cleared"));  // not yet: only posted
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel_lines(*gui).contains(q("Log cleared")); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel_lines(*gui), (QStringList{q("Log cleared")}));
    gui->log_message("after");
    EXPECT_EQ(panel_lines(*gui), (QStringList{q("Log cleared"), q("after")}));

    // Entry 1 starts listening. The wait is needed because a tray action is posted, as with the
    // clear above.
    gui->tray_menu()->actions()[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.running(); }, 5000));

    // Shown first, so that the hiding and the restoring through entry 0 are real changes of state.
    gui->show();
    gui->minimize_to_tray();
    gui->tray_menu()->actions()[0]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui->hidden(); }, 5000));

    // Last, because the exit ends the session and the window's services. The final entry of the
    // journal is the request to end the event loop.
    gui->tray_menu()->actions()[4]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return journal.copy().back() == "end_event_loop"; }, 5000));
    EXPECT_FALSE(session.running());
}

TEST_F(MainWindowFixture, TrayImageIsADarkDiscOnWhite) {
    build();
    // A corner on either side and the centre are sampled. At 32, 32 the disc's colour is expected
    // to be pure, without smoothing.
    const QImage image = gui->create_tray_icon().toImage();
    EXPECT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(63, 63), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(32, 32), qRgb(0x2c, 0x3e, 0x50));
}

TEST_F(MainWindowFixture, FooterChipsOpenTheirAddresses) {
    // Both are set before build(). The third address is left as it is in the settings, and the
    // chip for it is expected to open the default one.
    settings.link_linkedin = "https://example.org/in";
    settings.link_maker = "javascript:alert(1)";  // not a web address: refused
    build();
    auto* chip = gui->footer()->findChild<QLabel*>(q("chip_in"));
    ASSERT_NE(chip, nullptr);
    QTest::mousePress(chip, Qt::LeftButton);
    auto* whatsapp = gui->footer()->findChild<QLabel*>(q("chip_W"));
    QTest::mousePress(whatsapp, Qt::LeftButton);
    QTest::mousePress(gui->footer()->findChild<QLabel*>(q("credit")), Qt::LeftButton);
    // Three presses, two addresses: the one on the credit must not reach open_url, so it leaves no
    // entry.
    EXPECT_EQ(opened,
              (std::vector<QString>{q("https://example.org/in"), q("https://www.whatsapp.com/")}));
    // Hovering is simulated with events sent straight to the chip, so the test does not depend on
    // where the real pointer is. Leaving must undo the colour.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(chip, &enter);
    EXPECT_EQ(chip->palette().color(QPalette::Window), QColor(0x3a, 0x3a, 0x3a));
    EXPECT_EQ(chip->palette().color(QPalette::WindowText), QColor(0x00, 0xff, 0x9d));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chip, &leave);
    EXPECT_EQ(chip->palette().color(QPalette::Window), QColor(0x2a, 0x2a, 0x2a));
}

TEST_F(MainWindowFixture, DraggingFromAnyWidgetMovesTheWindow) {
    build();
    gui->show();
    gui->move(100, 100);
    // The text area's viewport is used because that is the widget which receives the mouse in a
    // scroll area. The pill stands for plain labels.
    for (QWidget* widget : {static_cast<QWidget*>(gui->log_area()->viewport()),
                            static_cast<QWidget*>(gui->status_pill())}) {
        const QPoint start = gui->pos();
        // Taken before the window moves. The later events reuse it, since global positions stay
        // valid while local ones shift with the window.
        const QPoint press_global = widget->mapToGlobal(QPoint(5, 5));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(press_global),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        // From 5, 5 to 35, 25 the pointer travels 30 across and 20 down, and the window has to
        // follow by the same amount. No button changes in this event, but the left one is given as
        // held.
        QMouseEvent move(QEvent::MouseMove, QPointF(35, 25), QPointF(press_global + QPoint(30, 20)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(35, 25),
                            QPointF(press_global + QPoint(30, 20)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
        EXPECT_EQ(gui->pos(), start + QPoint(30, 20));
        // Motion without a press does nothing.
        QApplication::sendEvent(widget, &move);
        EXPECT_EQ(gui->pos(), start + QPoint(30, 20));
    }
}

TEST_F(MainWindowFixture, IconsFallBackWithoutLogoAndLoadWithIt) {
    build();
    // The entry exists but holds no image, so the window can tell that it has to do without. at()
    // would throw if the key were absent.
    EXPECT_FALSE(gui->icon_images().at(q("details")).has_value());
    ASSERT_TRUE(gui->icon_images().at(q("datetime")).has_value());
    EXPECT_EQ(gui->icon_images().at(q("datetime"))->size(), QSize(18, 18));
    // The old window goes before the logo is written, and the next build() is the one to find it.
    gui.reset();

    // Larger than the icon needs, so the 18 x 18 result below shows that the logo was scaled down.
    QImage logo(64, 64, QImage::Format_ARGB32);
    logo.fill(qRgba(255, 0, 0, 255));
    ASSERT_TRUE(logo.save(icons_dir.filePath(q("logo.png"))));
    build();
    ASSERT_TRUE(gui->icon_images().at(q("details")).has_value());
    EXPECT_EQ(gui->icon_images().at(q("details"))->size(), QSize(18, 18));
    EXPECT_FALSE(gui->windowIcon().isNull());
}

}  // namespace
}  // namespace zuxa
