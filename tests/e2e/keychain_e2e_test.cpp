// The real program takes its speech key from a real Secret Service (a private gnome-keyring)
// and the fake speech service accepts it; the key shows nowhere.
#include <QDir>
#include <fstream>

#include "e2e/desktop_fixture.h"
#include "support/private_secret_service.h"

namespace zuxa::e2e {
namespace {

const std::string SPEECH_SECRET = "e2e-keychain-speech-7f3a";
const std::string FILE_AI_SECRET = "e2e-file-ai-secret-19";

// The keychain is asked from a child process: the Secret Service's libraries, which would stay
// mapped all day, never enter the window's (libgcrypt does anyway, through libsystemd).
void expect_no_keychain_libraries(QProcess* zuxa) {
    ASSERT_TRUE(maps_library(zuxa, "libQt6Widgets.so")) << "the process's maps cannot be read";
    for (const char* stem : {"libsecret-1.so", "libgio-2.0.so"})
        EXPECT_FALSE(maps_library(zuxa, stem)) << stem << " is mapped in the window process";
}

TEST_F(DesktopFixture, TheSpeechKeyFromTheKeychainReachesTheServiceAndNothingShowsIt) {
    test::PrivateSecretService keychain;
    ASSERT_EQ(keychain.problem(), "");
    const auto stored =
        keychain.run(QStringLiteral(ZUXA_BINARY_DIR "/zuxa"),
                     {QStringLiteral("set-key"), QStringLiteral("speech")}, SPEECH_SECRET + "\n");
    ASSERT_EQ(stored.status, 0) << stored.err;

    // The service accepts only that key; the AI key stays in the settings file.
    start_fakes(R"({"phrases": [{"text": "Hello world.", "at_seconds": 1.0}], "key": ")" +
                    SPEECH_SECRET + R"("})",
                "[]");
    QDir().mkpath(root_.filePath(QStringLiteral("config/zuxa")));
    std::ofstream(root_.filePath(QStringLiteral("config/zuxa/zuxa.conf")).toStdString())
        << "[ai]\nkey=" << FILE_AI_SECRET << "\n";
    start_microphone();
    start_target();
    const std::string target = target_window_id();
    ASSERT_FALSE(target.empty());

    const QString bus = keychain.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess* zuxa = start_zuxa(true, [&bus](QProcessEnvironment& env) {
        env.remove(QStringLiteral("SPEECH_KEY"));
        env.remove(QStringLiteral("OPENAI_API_KEY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    });
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:")) << app_log();
    // The file's key gets the command that moves it.
    EXPECT_TRUE(wait_for_log("The AI key is kept in the clear in")) << app_log();
    EXPECT_TRUE(wait_for_log("run: zuxa set-key --from-file ai")) << app_log();
    EXPECT_EQ(count_in_log("System keychain not available"), 0) << app_log();

    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+s")});
    ASSERT_TRUE(
        wait_until([&] { return target_text().find("Hello world.") != std::string::npos; }, 20000))
        << "typed: " << target_text() << "\nlog:\n"
        << app_log();
    expect_no_keychain_libraries(zuxa);
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();

    const std::string shown = app_log() + console() + stored.out + stored.err;
    for (const auto& secret : {SPEECH_SECRET, FILE_AI_SECRET}) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    }
}

// A first start without a key: the question takes it (typed into the real dialog), the private
// keyring keeps it, and the program goes on to its window and dictates with it.
TEST_F(DesktopFixture, AStartWithoutAKeyAsksForItKeepsItInTheKeychainAndGoesOn) {
    test::PrivateSecretService keychain;
    ASSERT_EQ(keychain.problem(), "");
    start_fakes(R"({"phrases": [{"text": "Hello world.", "at_seconds": 1.0}], "key": ")" +
                    SPEECH_SECRET + R"("})",
                "[]");
    start_microphone();
    start_target();
    const std::string target = target_window_id();
    ASSERT_FALSE(target.empty());

    const QString bus = keychain.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess* zuxa = start_zuxa(false, [&bus](QProcessEnvironment& env) {
        env.remove(QStringLiteral("SPEECH_KEY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    });
    const std::string question = wait_for_window(zuxa, QStringLiteral("^Zuxa: speech key$"));
    ASSERT_FALSE(question.empty()) << console() << app_log();
    EXPECT_TRUE(main_window_id(zuxa).empty());
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                    QString::fromStdString(question)});
    ASSERT_TRUE(wait_until([&] { return focused_window() == question; }, 5000));
    run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                    QStringLiteral("10"), QString::fromStdString(SPEECH_SECRET)});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});

    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << console() << app_log();
    const auto stored =
        keychain.run(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("zuxa"),
                      QStringLiteral("user"), QStringLiteral("speech/key")});
    EXPECT_EQ(stored.out, SPEECH_SECRET);
    EXPECT_TRUE(wait_for_log("Speech key stored in the system keychain.")) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:")) << app_log();
    expect_no_keychain_libraries(zuxa);

    // The service accepts only that key.
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                    QString::fromStdString(target)});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+s")});
    ASSERT_TRUE(
        wait_until([&] { return target_text().find("Hello world.") != std::string::npos; }, 20000))
        << "typed: " << target_text() << "\nlog:\n"
        << app_log();
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
    const std::string shown = app_log() + console();
    EXPECT_EQ(shown.find(SPEECH_SECRET), std::string::npos) << shown;
    EXPECT_EQ(target_text().find(SPEECH_SECRET), std::string::npos) << target_text();
}

// The keychain's answer is taken late, where a key from it is needed; a start that fails
// before that still says what the keychain answered.
TEST_F(DesktopFixture, AStartThatFailsEarlyStillReportsTheKeychain) {
    start_fakes("[]", "[]");
    QProcess* zuxa = start_zuxa(true, [](QProcessEnvironment& env) {
        env.remove(QStringLiteral("OPENAI_API_KEY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/zuxa-test-bus"));
        // A database folder that cannot be made ends the start before the window.
        env.insert(QStringLiteral("ZUXA_DB"), QStringLiteral("/proc/zuxa-test/zuxa.db"));
    });
    EXPECT_EQ(wait_for_exit(zuxa, 15000), 1) << console();
    EXPECT_NE(console().find("Zuxa cannot start: cannot create the database's folder"),
              std::string::npos)
        << console();
    EXPECT_NE(console().find("System keychain not available"), std::string::npos) << console();
}

// A key the environment gives is never asked of the keychain: each such question costs the
// start the keychain's time (and an unlock prompt, when it is locked).
struct KeysInTheEnvironment {
    const char* name;
    bool speech;
    bool ai;
};

void PrintTo(const KeysInTheEnvironment& keys, std::ostream* out) {
    *out << keys.name;
}

class KeychainQuestionTest : public DesktopFixture,
                             public ::testing::WithParamInterface<KeysInTheEnvironment> {};

TEST_P(KeychainQuestionTest, AsksOnlyForTheKeysTheEnvironmentLacks) {
    const KeysInTheEnvironment given = GetParam();
    test::PrivateSecretService keychain;
    ASSERT_EQ(keychain.problem(), "");
    for (const char* entry : {"speech", "ai"}) {
        const auto stored = keychain.run(QStringLiteral(ZUXA_BINARY_DIR "/zuxa"),
                                         {QStringLiteral("set-key"), QString::fromLatin1(entry)},
                                         std::string("kept-") + entry + "-key\n");
        ASSERT_EQ(stored.status, 0) << stored.err;
    }
    ASSERT_TRUE(keychain.watch());
    start_fakes("[]", "[]");

    const QString bus = keychain.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess* zuxa = start_zuxa(true, [&](QProcessEnvironment& env) {
        if (!given.speech) env.remove(QStringLiteral("SPEECH_KEY"));
        if (!given.ai) env.remove(QStringLiteral("OPENAI_API_KEY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    });
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:")) << app_log();
    // The AI key reached the AI processor, from wherever it came.
    EXPECT_EQ(count_in_log("AI processing enabled"), 1) << app_log();
    EXPECT_EQ(count_in_log("System keychain not available"), 0) << app_log();
    const std::string asked = keychain.watched();
    EXPECT_EQ(asked.find("\"speech/key\"") != std::string::npos, !given.speech) << asked;
    EXPECT_EQ(asked.find("\"ai/key\"") != std::string::npos, !given.ai) << asked;
    expect_no_keychain_libraries(zuxa);
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

INSTANTIATE_TEST_SUITE_P(Keys, KeychainQuestionTest,
                         ::testing::Values(KeysInTheEnvironment{"SpeechKeyOnly", true, false},
                                           KeysInTheEnvironment{"AiKeyOnly", false, true},
                                           KeysInTheEnvironment{"Both", true, true}),
                         [](const ::testing::TestParamInfo<KeysInTheEnvironment>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zuxa::e2e
