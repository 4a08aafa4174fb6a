// The question at a start without a speech key, driven as a user would: type, press a button.
#include "app/speech_key_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <optional>
#include <vector>

namespace zuxa::test {
namespace {

// Compared only as text in the dialog's message; no test here opens or writes it.
const std::filesystem::path SETTINGS_FILE = "/home/u/.config/zuxa/zuxa.conf";

// The dialog's callback records each key it is handed and answers with the current value of
// fail_with. It captures this, so a Harness must stay where it was built. Both fields are declared
// before the dialog and so exist before it and outlive it.
struct Harness {
    std::vector<std::string> asked;  // the keys the keychain was given
    std::string fail_with;           // empty: stored
    SpeechKeyDialog dialog{[this](const std::string& key) {
                               asked.push_back(key);
                               return fail_with;
                           },
                           SETTINGS_FILE};

    Harness() { dialog.show(); }
    template <typename T>
    T* part(const char* name) {
        // Looks the part up by its Qt object name, so renaming a widget in the dialog breaks these
        // tests at run time, not at compile time.
        T* found = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void type(const QString& text) { QTest::keyClicks(part<QLineEdit>("speech_key"), text); }
    void press(const char* button) { QTest::mouseClick(part<QPushButton>(button), Qt::LeftButton); }
    QString message() { return part<QLabel>("message")->text(); }
};

TEST(SpeechKeyDialog, TheKeyIsTypedHiddenAndStored) {
    Harness h;
    EXPECT_EQ(h.part<QLineEdit>("speech_key")->echoMode(), QLineEdit::Password);
    // The blanks on both sides must be gone when the callback gets the key: ten characters and
    // more are typed, "abc-123" arrives.
    h.type(QStringLiteral("  abc-123  "));
    // Enter in the field is the default button.
    QTest::keyClick(h.part<QLineEdit>("speech_key"), Qt::Key_Return);
    EXPECT_EQ(h.asked, std::vector<std::string>{"abc-123"});
    EXPECT_EQ(h.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(h.dialog.key(), "abc-123");
    EXPECT_TRUE(h.dialog.stored());
}

TEST(SpeechKeyDialog, NothingTypedAsksAgainWithoutTheKeychain) {
    Harness h;
    // Three blanks count as nothing typed, so the callback must not be reached and the dialog
    // stays open.
    h.type(QStringLiteral("   "));
    h.press("save");
    EXPECT_TRUE(h.asked.empty());
    EXPECT_TRUE(h.dialog.isVisible());
    EXPECT_EQ(h.message(), QStringLiteral("Paste the key first."));
}

TEST(SpeechKeyDialog, WithoutAKeychainItSaysWhereTheKeyCanGoAndMayUseItOnce) {
    Harness h;
    // Can be set after the dialog is built, because the callback reads it only when a key is to be
    // stored.
    h.fail_with = "the system keychain is not available (no D-Bus session); nothing was stored";
    // The way on without storing is offered only after storing has failed.
    EXPECT_FALSE(h.part<QPushButton>("this_run")->isVisible());
    h.type(QStringLiteral("abc-123"));
    h.press("save");
    EXPECT_EQ(h.asked.size(), 1u);
    EXPECT_TRUE(h.dialog.isVisible());
    const std::string said = h.message().toStdString();
    // The message has to carry the reason itself, the variable, the settings file and its section,
    // but not the key that was typed.
    for (const std::string& part :
         {h.fail_with, std::string("SPEECH_KEY"), SETTINGS_FILE.string(), std::string("[speech]")})
        EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
    EXPECT_EQ(said.find("abc-123"), std::string::npos) << said;
    // As plain text the reason is shown letter for letter; a label left to detect the format could
    // take it for markup.
    EXPECT_EQ(h.part<QLabel>("message")->textFormat(), Qt::PlainText);

    ASSERT_TRUE(h.part<QPushButton>("this_run")->isVisible());
    h.press("this_run");
    EXPECT_EQ(h.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(h.dialog.key(), "abc-123");
    // Accepted with a key but not stored: a caller has to look at stored() as well as at the
    // result.
    EXPECT_FALSE(h.dialog.stored());
}

TEST(SpeechKeyDialog, QuitAndEscapeGiveNoKey) {
    // A new Harness in each round, so the second way out starts from a fresh dialog.
    for (const bool escape : {false, true}) {
        Harness h;
        h.type(QStringLiteral("abc-123"));
        if (escape)
            QTest::keyClick(&h.dialog, Qt::Key_Escape);
        else
            h.press("quit");
        EXPECT_EQ(h.dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(h.dialog.isVisible());
        // The field held a key, yet a rejected dialog must hand out none.
        EXPECT_EQ(h.dialog.key(), "");
        EXPECT_TRUE(h.asked.empty());
    }
}

TEST(SpeechKeyDialog, ClosingWhileTheKeychainWorksWaitsForIt) {
    // The callback needs the dialog it is passed to, so it goes through this pointer, which is set
    // once the dialog exists and before Save can call it.
    SpeechKeyDialog* self = nullptr;
    bool open_while_storing = false;
    SpeechKeyDialog dialog(
        [&](const std::string&) {
            // Escape or the window's close button while the keychain is asked.
            self->reject();
            // Taken inside the callback, right after reject(): the dialog must still be open here,
            // since the storing has not returned.
            open_while_storing = self->isVisible();
            return std::string();
        },
        SETTINGS_FILE);
    self = &dialog;
    dialog.show();
    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("speech_key")),
                     QStringLiteral("abc-123"));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
    EXPECT_TRUE(open_while_storing);
    // The empty answer means stored, and that outcome wins over the reject() made meanwhile.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.stored());
}

}  // namespace
}  // namespace zuxa::test
