// The windows' language follows the desktop's: German under LANG=de_DE.UTF-8, English, exactly
// as written, under en_US or C. CTest runs this program once per locale (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include "store/database.h"
#include "ui/details/details_context.h"
#include "ui/details/details_window.h"
#include "ui/kit/rounded_button.h"
#include "ui/kit/ui_text.h"
#include "ui/main/dictoro_gui.h"

namespace zuxa {
namespace {

// A session that does nothing: it never runs, ignores every request and has no database. With it
// the main window comes up in its resting state, with no microphone or connection needed.
class IdleSession : public SessionControl {
  public:
    bool running() const override { return false; }
    bool writing_enabled() const override { return true; }
    void set_writing_enabled(bool) override {}
    void start() override {}
    void stop() override {}
    std::shared_ptr<Database> database() const override { return nullptr; }
    void set_cancel_handler(std::function<void(const std::string&)>) override {}
};

// What the user reads in both windows, in one list.
struct Shown {
    QString toggle, pill, writing, notes, logs_tab, usage_tab, close_name;
    // The stats are sorted by text; the tray entries keep the order of the menu, and the tabs are
    // read as task, action, logs.
    QStringList stats, tray, tabs;
    QString heading, details_title;
};

// Builds both windows for real and reads the texts back from their widgets. The tests install the
// translator before they call this, so the texts are those a user would see at start.
Shown shown_texts() {
    IdleSession session;
    Settings settings;
    MainWindowDeps deps;
    // Answers for the desktop, so the result does not depend on whether a tray is running. The
    // tests still expect the five entries of the tray menu.
    deps.tray_available = [] { return false; };
    // An empty folder of its own, so no icon files are found there and none of the user's are
    // touched.
    QTemporaryDir icons;
    deps.icons_dir = icons.path().toStdString();
    DictoroGUI gui(session, settings, std::move(deps));
    Shown s;
    s.toggle = gui.toggle_button()->text();
    s.pill = gui.status_pill()->text();
    s.writing = gui.writing_mode_btn()->text();
    s.notes = gui.notes_btn()->text();
    s.logs_tab = gui.logs_tab()->text();
    s.usage_tab = gui.usage_tab()->text();
    s.close_name = gui.close_button()->accessibleName();
    // The map gives only the labels with the numbers. Each caption is found as another label under
    // the same parent, and the number itself is skipped, since it is not a text to translate.
    for (const auto& [key, value] : gui.usage_labels())
        for (QLabel* label : value->parentWidget()->findChildren<QLabel*>())
            if (label != value) s.stats << label->text();
    // Makes the list independent of the map's order, which is why the tests expect the captions
    // alphabetically in each language.
    s.stats.sort();
    if (gui.tray_menu())
        for (QAction* action : gui.tray_menu()->actions()) s.tray << action->text();
    // Gives background work up to five seconds to end while the session, the settings and the icon
    // folder it may use still exist.
    gui.wait_for_background(std::chrono::seconds(5));

    QTemporaryDir dir;
    Database store(dir.filePath(QStringLiteral("zuxa.db")).toStdString());
    DetailsContext context;
    context.store = &store;
    // The caller owns the window that open_details_screen returns. Declared after the store, it is
    // destroyed before it, so its pointer to the store stays valid to the end.
    std::unique_ptr<DetailsWindow> details(
        open_details_screen(context, QRect(0, 0, 400, 650), QSize(1920, 1080)));
    for (const char* key : {"task", "action", "logs"})
        s.tabs << details->tab_button(QString::fromLatin1(key))->text();
    // Found by its object name; if that name changes, findChild returns null and this line crashes
    // instead of failing an expectation.
    s.heading = details->findChild<QLabel*>(QStringLiteral("heading"))->text();
    s.details_title = details->windowTitle();
    return s;
}

// A session whose start can fail, with storing and the connection switched by the test.
class SwitchedSession : public IdleSession {
  public:
    bool running() const override { return running_; }
    void start() override {
        // Throws before running_ is set, so a failed start leaves the session stopped and the next
        // toggle tries to start it again.
        if (fail) throw std::runtime_error("no microphone");
        running_ = true;
    }
    void stop() override { running_ = false; }
    void set_reconnect_handler(std::function<void(bool)> handler) override {
        // Keeps the window's handler, so that the test can play the connection: true when it is
        // lost, false when it is back.
        reconnect = std::move(handler);
    }
    bool on_record() const override { return on_record_; }
    void set_on_record(bool on) override { on_record_ = on; }

    bool fail = false;
    std::function<void(bool)> reconnect;

  private:
    bool running_ = false;
    // On the record at first, so the first toggle_record in pill_texts switches storing off.
    bool on_record_ = true;
};

// The pill after each step of a run through its states, off and on the record.
std::vector<std::string> pill_texts() {
    SwitchedSession session;
    Settings settings;
    MainWindowDeps deps;
    deps.tray_available = [] { return false; };
    QTemporaryDir icons;
    deps.icons_dir = icons.path().toStdString();
    DictoroGUI gui(session, settings, std::move(deps));
    std::vector<std::string> texts;
    // Runs one action, delivers what it posted and notes the pill's text. Without the delivery the
    // text could still be that of the step before. Each call adds one entry, so the nine steps
    // below match the nine expected texts in order.
    const auto step = [&](const std::function<void()>& action) {
        action();
        QCoreApplication::sendPostedEvents();  // the handlers post to the window's thread
        texts.push_back(gui.status_pill()->text().toStdString());
    };
    step([&] { gui.toggle_record(); });  // off the record
    // The error must win over the off-the-record text that the pill shows at this point.
    step([&] {
        session.fail = true;
        gui.toggle_listening();
    });
    // The same session now starts. The pill goes from the error back to Off the Record, not to
    // Active Listening, because storing is still off.
    step([&] {
        session.fail = false;
        gui.toggle_listening();
    });
    // Calls the handler that the window handed over; had it set none, the empty function would
    // throw here.
    step([&] { session.reconnect(true); });
    step([&] { session.reconnect(false); });
    step([&] { gui.toggle_record(); });  // back on the record
    // The same loss and return again, now on the record: this time the pill has to end at Active
    // Listening.
    step([&] { session.reconnect(true); });
    step([&] { session.reconnect(false); });
    step([&] { gui.toggle_listening(); });
    gui.wait_for_background(std::chrono::seconds(5));
    return texts;
}

TEST(GermanDesktop, WindowsSpeakGerman) {
    // Stops at once under another locale, where every comparison below would fail and hide the
    // real cause.
    ASSERT_EQ(QLocale::system().language(), QLocale::German) << "run under LANG=de_DE.UTF-8";
    EXPECT_EQ(install_translator(), QStringLiteral("de_DE"));
    const Shown s = shown_texts();
    EXPECT_EQ(s.toggle, QStringLiteral("Start"));
    EXPECT_EQ(s.pill, QStringLiteral("Bereit"));
    EXPECT_EQ(s.writing, QStringLiteral("Schreibmodus"));
    EXPECT_EQ(s.notes, QStringLiteral("KI-Notizen öffnen"));
    EXPECT_EQ(s.logs_tab, QStringLiteral("Protokoll"));
    EXPECT_EQ(s.usage_tab, QStringLiteral("Nutzung"));
    EXPECT_EQ(s.close_name, QStringLiteral("Beenden"));
    EXPECT_EQ(s.stats, (QStringList{QStringLiteral("ABRUFE"), QStringLiteral("NOTIZEN"),
                                    QStringLiteral("WÖRTER")}));
    EXPECT_EQ(
        s.tray,
        (QStringList{QStringLiteral("Fenster wiederherstellen (Strg+Alt+M)"),
                     QStringLiteral("Start/Stopp (Strg+Alt+S)"), QStringLiteral("Protokoll leeren"),
                     QStringLiteral("Nicht aufzeichnen"), QStringLiteral("Beenden (Strg+Alt+X)")}));
    EXPECT_EQ(s.tabs, (QStringList{QStringLiteral("ÜBERSICHT"), QStringLiteral("AUFGABEN"),
                                   QStringLiteral("SPRACHE")}));
    EXPECT_EQ(s.heading, QStringLiteral("KI-Notizen"));
    EXPECT_EQ(s.details_title, QStringLiteral("Sprachaufnahmen"));
}

// A failed start shows its error off the record too; a reconnection ends in the record
// state's pill; every state in the desktop's language.
TEST(GermanDesktop, ThePillFollowsItsStatesInGerman) {
    ASSERT_EQ(install_translator(), "de_DE");
    EXPECT_EQ(pill_texts(),
              (std::vector<std::string>{"Nicht aufzeichnen", "Fehler", "Nicht aufzeichnen",
                                        "Verbindet neu…", "Nicht aufzeichnen", "Hört zu",
                                        "Verbindet neu…", "Hört zu", "Bereit"}));
}

// The same nine steps as in German. No catalogue name comes back here, so the texts are the ones
// in the sources.
TEST(EnglishDesktop, ThePillFollowsItsStates) {
    EXPECT_EQ(install_translator(), QString());
    EXPECT_EQ(pill_texts(),
              (std::vector<std::string>{"Off the Record", "Error", "Off the Record",
                                        "Reconnecting…", "Off the Record", "Active Listening",
                                        "Reconnecting…", "Active Listening", "Ready"}));
}

TEST(EnglishDesktop, WindowsStayAsWritten) {
    // Rules out German only; the test holds under any locale for which no translation is found.
    ASSERT_NE(QLocale::system().language(), QLocale::German);
    EXPECT_EQ(install_translator(), QString());
    const Shown s = shown_texts();
    EXPECT_EQ(s.toggle, QStringLiteral("Start"));
    EXPECT_EQ(s.pill, QStringLiteral("Ready"));
    EXPECT_EQ(s.writing, QStringLiteral("Writing Mode"));
    EXPECT_EQ(s.notes, QStringLiteral("Open AI Notes"));
    EXPECT_EQ(s.logs_tab, QStringLiteral("Logs"));
    EXPECT_EQ(s.usage_tab, QStringLiteral("Usage"));
    EXPECT_EQ(s.close_name, QStringLiteral("Quit"));
    EXPECT_EQ(s.stats, (QStringList{QStringLiteral("CHARGES"), QStringLiteral("NOTES"),
                                    QStringLiteral("WORDS")}));
    EXPECT_EQ(s.tray,
              (QStringList{QStringLiteral("Restore Window (Ctrl+Alt+M)"),
                           QStringLiteral("Start/Stop (Ctrl+Alt+S)"), QStringLiteral("Clear Log"),
                           QStringLiteral("Off the Record"), QStringLiteral("Exit (Ctrl+Alt+X)")}));
    EXPECT_EQ(s.tabs, (QStringList{QStringLiteral("SUMMARY"), QStringLiteral("TASK"),
                                   QStringLiteral("SPEECH")}));
    EXPECT_EQ(s.heading, QStringLiteral("AI Notes"));
    EXPECT_EQ(s.details_title, QStringLiteral("Speech Records"));
}

// Every text the windows pass through ui_text has a German translation (the texts kept in
// tables are checked above).
TEST(Catalogue, EveryUiTextOfTheSourcesIsTranslated) {
    // Loaded directly and never installed, so this test gives the same result under every locale.
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(":/i18n/zuxa_de_DE.qm")) ||
                german.load(QStringLiteral(":/i18n/zuxa_de.qm")));
    // Finds calls whose only argument is one literal right after the bracket: ui_text("Logs")
    // yields Logs. An escaped quote does not end the text. A call with a variable, or with a
    // literal split in two, is passed over.
    const QRegularExpression call(QStringLiteral("ui_text\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\)"));
    // A set, so a text used in several places is checked and reported once.
    std::set<QString> texts;
    // The root is a literal set by the build and joined to the path by the compiler. Only .cpp
    // files are read, so a text used in a header is not checked here.
    QDirIterator files(QStringLiteral(ZUXA_SOURCE_ROOT "/src/ui"), {QStringLiteral("*.cpp")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        for (auto it = call.globalMatch(source); it.hasNext();) texts.insert(it.next().captured(1));
    }
    // With a wrong folder or another way of writing the calls, the set would be empty and the loop
    // below would pass without checking anything.
    EXPECT_GE(texts.size(), 30u);  // the pattern found the calls
    // translate returns an empty text for one it does not know. The name zuxa is the context under
    // which the catalogue keeps these texts.
    for (const QString& text : texts)
        EXPECT_FALSE(german.translate("zuxa", text.toUtf8().constData()).isEmpty())
            << text.toStdString();
}

}  // namespace
}  // namespace zuxa
