// The real zuxa binary on the private KDE Plasma desktop (scripts/test-kde-desktop inside
// scripts/test-desktop): its window on XWayland, what it hears typed into a native Wayland window
// through KWin's fake input, which KWin grants it by its .desktop entry (ZUXA_TEST_KDE_TRUSTED).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "e2e/desktop_fixture.h"
#include "platform/wayland_target.h"

namespace zuxa::e2e {
namespace {

// The applications recorded with an utterance, or "" when it is not stored.
std::string applications_of(const QString& db_path, const std::string& text) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT application_name FROM speech_log WHERE speech_text = ?",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
                out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            }
            sqlite3_finalize(stmt);
        }
    }
    sqlite3_close(db);
    return out;
}

class KdeDesktop : public DesktopFixture {
  public:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_KDE")) GTEST_SKIP() << "needs scripts/test-kde-desktop";
        DesktopFixture::SetUp();
    }
};

const char* const TYPED = "Hello from KDE Plasma, 42 {ok}!";
// Not on the US layout: refused, named, and recorded all the same. The session types word by
// word and stops at the first word refused.
const char* const REFUSED = "Grüße aus Köln";

TEST_F(KdeDesktop, APhraseArrivesExactlyInANativeWindowAndOneBeyondTheLayoutIsRecorded) {
    start_fakes(R"([{"text": "Hello from KDE Plasma, 42 {ok}!", "at_seconds": 4.0},
                    {"text": "Grüße aus Köln", "at_seconds": 7.0}])",
                "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();

    // A new window takes the focus on this desktop; listening starts from outside, as the
    // desktop's own shortcut would start it.
    test::WaylandTarget target(ZUXA_WAYLAND_TARGET);
    const VerbRun toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    ASSERT_EQ(toggle.status, 0) << toggle.err;
    ASSERT_TRUE(wait_for_log("Microphone opened")) << app_log();
    EXPECT_TRUE(
        wait_for_log("Typing through KWin's fake input (org_kde_kwin_fake_input); "
                     "refused: the Wayland virtual keyboard"))
        << app_log();

    EXPECT_TRUE(wait_until([&] { return target.text() == TYPED; }, 30000)) << target.text() << "\n"
                                                                           << app_log();
    EXPECT_TRUE(
        wait_for_log("the active keyboard layout has no key for ü ß, so KWin's fake "
                     "input cannot type this text; nothing was typed",
                     30000))
        << app_log();
    EXPECT_TRUE(wait_until([&] { return !applications_of(db_path(), REFUSED).empty(); }, 10000))
        << "the refused phrase was not recorded";
    EXPECT_EQ(target.text(), TYPED);
    // The windows as KWin lists them.
    EXPECT_TRUE(wait_for_log(
        "Open applications through Plasma's window list (org_kde_plasma_window_management)"))
        << app_log();
    EXPECT_NE(applications_of(db_path(), TYPED).find("zuxa-typing-target"), std::string::npos)
        << applications_of(db_path(), TYPED);

    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
