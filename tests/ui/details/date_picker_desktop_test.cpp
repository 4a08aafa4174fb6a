// The date picker on the private desktop (scripts/test-desktop), as the window manager shows it:
// tied to its details window and clear of the window's tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <memory>

#include "store/database.h"
#include "ui/details/date_picker.h"
#include "ui/details/details_window.h"

namespace zuxa {
namespace {

bool desktop_available() {
    const char* flag = std::getenv("ZUXA_TEST_DESKTOP");
    const char* display = std::getenv("DISPLAY");
    return flag && std::string(flag) == "1" && display && *display;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The window a top-level is kept above, as the X server holds it (0 when none).
quint64 transient_for(QWidget* window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("WM_TRANSIENT_FOR")});
    if (!xprop.waitForFinished(5000)) return 0;
    const QString out = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    const auto match = QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)")).match(out);
    return match.hasMatch() ? match.captured(1).toULongLong(nullptr, 16) : 0;
}

// Where the window manager shows `widget`'s window, frame included, on the screen.
QRect on_screen(QWidget* window) {
    return window->frameGeometry();
}

class DatePickerDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
        ASSERT_TRUE(dir_.isValid());
        store_ = std::make_unique<Database>(dir_.filePath(QStringLiteral("zuxa.db")).toStdString());
    }
    void TearDown() override { delete window_.data(); }

    DetailsWindow* open(const QRect& main_window) {
        DetailsContext context;
        context.store = store_.get();
        window_ = open_details_screen(context, main_window, QSize(1920, 1080));
        EXPECT_TRUE(wait_until([&] { return window_->windowHandle()->isExposed(); }));
        return window_;
    }

    QTemporaryDir dir_;
    std::unique_ptr<Database> store_;
    QPointer<DetailsWindow> window_;
};

TEST_F(DatePickerDesktop, PickerIsADialogOfItsWindowAndLeavesTheTabsInView) {
    struct Case {
        const char* name;
        QRect main_window;
    };
    // A details window at the top of the screen, and one low enough that the picker opens
    // above it.
    const Case cases[] = {{"at the top", QRect(0, 0, 400, 650)},
                          {"low on the screen", QRect(0, 900, 400, 650)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailsWindow* window = open(c.main_window);
        // Until the window manager has placed the window and the placement steps are over.
        QRect placed;
        ASSERT_TRUE(wait_until([&] {
            const QRect now = on_screen(window);
            const bool still = now == placed;
            placed = now;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            return still && window->geometry().topLeft() != QPoint(0, 0);
        }));
        QPointer<DatePicker> picker = window->open_calendar();
        ASSERT_TRUE(wait_until([&] { return picker->windowHandle()->isExposed(); }));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);

        EXPECT_EQ(transient_for(picker), quint64(window->winId()));
        QWidget* tabs = window->tab_button(QStringLiteral("task"))->parentWidget()->parentWidget();
        const QRect tab_strip(tabs->mapToGlobal(QPoint(0, 0)), tabs->size());
        EXPECT_FALSE(on_screen(picker).intersects(tab_strip))
            << "picker " << on_screen(picker).y() << ".." << on_screen(picker).bottom() << ", tabs "
            << tab_strip.y() << ".." << tab_strip.bottom();
        picker->close();
        delete window;
    }
}

}  // namespace
}  // namespace zuxa

int main(int argc, char** argv) {
    // The real display: the window manager's placement is what is tested. Elsewhere (listing
    // the tests, a run outside the desktop) the tests skip themselves.
    if (!zuxa::desktop_available()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
