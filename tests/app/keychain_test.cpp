// `zuxa set-key` and the start-up lookup against a real Secret Service (gnome-keyring on a
// private bus per test). Every process's output and log is checked for the keys.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/keychain_child.h"
#include "app/set_key_child.h"
#include "app/set_key_verb.h"
#include "shell/keychain_answer.h"
#include "support/private_secret_service.h"

namespace zuxa::test {
namespace {

const QString ZUXA = QStringLiteral(ZUXA_BINARY_DIR "/zuxa");
const QString PROBE = QStringLiteral(ZUXA_BINARY_DIR "/keychain_probe");
// Non-ASCII on purpose: letters with accents, a symbol, CJK and a character beyond the BMP.
const std::string SPEECH_SECRET = "speech-Ünïcødé-€-漢字-😀-4b1d";
const std::string AI_SECRET = "sk-ai-secret-0123456789";

class KeychainTest : public ::testing::Test {
  protected:
    std::unique_ptr<PrivateSecretService> service;

    void SetUp() override {
        service = std::make_unique<PrivateSecretService>();
        if (!service->problem().empty()) GTEST_FAIL() << service->problem();
    }

    PrivateSecretService::Run zuxa(const QStringList& args, const std::string& input = {},
                                   const QProcessEnvironment& extra = {}) {
        auto r = service->run(ZUXA, args, input, extra);
        expect_no_secret(r.out + r.err);
        return r;
    }
    // The start-up lookup in a second process; its report lines.
    std::string probe(const QProcessEnvironment& extra = {}, const char* call_ms = "4000",
                      const char* wait_ms = "5000") {
        auto r = service->run(PROBE, {QString::fromLatin1(call_ms), QString::fromLatin1(wait_ms)},
                              "speech=" + SPEECH_SECRET + "\nai=" + AI_SECRET + "\n", extra);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_no_secret(r.out + r.err);
        return r.out;
    }
    // What secret-tool, a third program, finds under the program's entry.
    PrivateSecretService::Run lookup(const char* entry) {
        return service->run(
            QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("zuxa"),
             QStringLiteral("user"), QString::fromLatin1(entry)});
    }
    void write_settings(const std::string& text) {
        QDir().mkpath(service->config_dir() + QStringLiteral("/zuxa"));
        std::ofstream(service->config_dir().toStdString() + "/zuxa/zuxa.conf") << text;
    }
    void expect_no_secret(const std::string& text) {
        for (const auto& secret : {SPEECH_SECRET, AI_SECRET, std::string("file-secret")}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
    // Every log file the processes wrote.
    void expect_logs_hold_no_secret() {
        QDirIterator it(service->log_dir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            expect_no_secret(f.readAll().toStdString());
        }
    }
};

TEST_F(KeychainTest, SetKeyStoresWhatASecondProcessReadsBack) {
    auto r = zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, SPEECH_SECRET + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Speech key stored in the system keychain."), std::string::npos) << r.out;
    // Piped without a line break, as printf '%s' does.
    r = zuxa({QStringLiteral("set-key"), QStringLiteral("ai")}, AI_SECRET);
    ASSERT_EQ(r.status, 0) << r.err;

    // In the Secret Service itself, byte for byte.
    EXPECT_EQ(lookup("speech/key").out, SPEECH_SECRET);
    EXPECT_EQ(lookup("ai/key").out, AI_SECRET);
    // And what start-up finds.
    const std::string report = probe();
    EXPECT_NE(report.find("speech=keychain match"), std::string::npos) << report;
    EXPECT_NE(report.find("ai=keychain match"), std::string::npos) << report;
    EXPECT_EQ(report.find("line:"), std::string::npos) << report;
    // Nothing was written to a settings file.
    EXPECT_FALSE(QFile::exists(service->config_dir() + QStringLiteral("/zuxa/zuxa.conf")));
    expect_logs_hold_no_secret();
}

TEST_F(KeychainTest, SetKeyReplacesAndDeleteRemoves) {
    ASSERT_EQ(zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, "old\n").status, 0);
    ASSERT_EQ(zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, SPEECH_SECRET).status, 0);
    ASSERT_EQ(zuxa({QStringLiteral("set-key"), QStringLiteral("ai")}, AI_SECRET).status, 0);
    EXPECT_EQ(lookup("speech/key").out, SPEECH_SECRET);

    auto r =
        zuxa({QStringLiteral("set-key"), QStringLiteral("--delete"), QStringLiteral("speech")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Speech key removed from the system keychain."), std::string::npos);
    EXPECT_NE(lookup("speech/key").status, 0) << "the entry is gone";
    EXPECT_EQ(lookup("ai/key").out, AI_SECRET) << "the other one stays";
    const std::string report = probe();
    EXPECT_NE(report.find("speech=none empty"), std::string::npos) << report;
    EXPECT_NE(report.find("ai=keychain match"), std::string::npos) << report;
    // Deleting again is fine.
    EXPECT_EQ(
        zuxa({QStringLiteral("set-key"), QStringLiteral("--delete"), QStringLiteral("speech")})
            .status,
        0);
}

TEST_F(KeychainTest, EachKeyComesFromTheEnvironmentThenTheKeychainThenTheFile) {
    ASSERT_EQ(zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, SPEECH_SECRET).status, 0);
    write_settings("[speech]\nkey=file-secret\n[ai]\nkey=" + AI_SECRET + "\n");

    // The keychain wins over the file; the file's keys get the command that moves them.
    std::string report = probe();
    EXPECT_NE(report.find("speech=keychain match"), std::string::npos) << report;
    EXPECT_NE(report.find("ai=file match"), std::string::npos) << report;
    EXPECT_NE(report.find("run: zuxa set-key --from-file speech"), std::string::npos) << report;
    EXPECT_NE(report.find("run: zuxa set-key --from-file ai"), std::string::npos) << report;

    // The environment wins over both.
    QProcessEnvironment env;
    env.insert(QStringLiteral("SPEECH_KEY"), QStringLiteral("environment-value"));
    report = probe(env);
    EXPECT_NE(report.find("speech=environment differs"), std::string::npos) << report;
    EXPECT_NE(report.find("ai=file match"), std::string::npos) << report;

    // The file is left as it was.
    QFile f(service->config_dir() + QStringLiteral("/zuxa/zuxa.conf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(),
              "[speech]\nkey=file-secret\n[ai]\nkey=" + AI_SECRET + "\n");
}

TEST_F(KeychainTest, FromFileMovesTheKeysTheStartUpLinesOffer) {
    write_settings("[speech]\nkey=" + SPEECH_SECRET +
                   "\nstt_host=ws://127.0.0.1:9\n[ai]\nkey=" + AI_SECRET + "\n");
    auto r =
        zuxa({QStringLiteral("set-key"), QStringLiteral("--from-file"), QStringLiteral("speech")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lookup("speech/key").out, SPEECH_SECRET);
    QFile f(service->config_dir() + QStringLiteral("/zuxa/zuxa.conf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(),
              "[speech]\nstt_host=ws://127.0.0.1:9\n[ai]\nkey=" + AI_SECRET + "\n");
    const std::string report = probe();
    EXPECT_NE(report.find("speech=keychain match"), std::string::npos) << report;
    EXPECT_EQ(report.find("--from-file speech"), std::string::npos) << report;
    EXPECT_NE(report.find("run: zuxa set-key --from-file ai"), std::string::npos) << report;
}

TEST_F(KeychainTest, WithoutDBusSetKeyFailsAndStartUpUsesTheOtherSources) {
    write_settings("[ai]\nkey=" + AI_SECRET + "\n");
    QProcessEnvironment no_bus;
    no_bus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                  QStringLiteral("unix:path=/nonexistent/zuxa-test-bus"));
    auto r = zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, SPEECH_SECRET, no_bus);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the system keychain is not available ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was stored"), std::string::npos) << r.err;
    EXPECT_NE(lookup("speech/key").status, 0) << "stored in spite of the failure";

    const std::string report = probe(no_bus);
    EXPECT_NE(report.find("ai=file match"), std::string::npos) << report;
    EXPECT_NE(report.find("speech=none empty"), std::string::npos) << report;
    // One line says so; no hint to move keys into a keychain that is not there.
    EXPECT_NE(report.find("line: System keychain not available ("), std::string::npos) << report;
    EXPECT_EQ(report.find("set-key"), std::string::npos) << report;
}

TEST_F(KeychainTest, ALockedCollectionIsReportedAndStartUpGoesOn) {
    ASSERT_EQ(zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, SPEECH_SECRET).status, 0);
    write_settings("[speech]\nkey=file-secret\n");
    ASSERT_TRUE(service->lock());

    // The unlock prompt cannot be shown (its bus has no display): a refusal, not a hang.
    auto r = zuxa({QStringLiteral("set-key"), QStringLiteral("ai")}, AI_SECRET);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;

    // Reading a locked entry without a prompt finds nothing; start-up takes the file's key.
    const std::string report = probe();
    EXPECT_NE(report.find("speech=file differs"), std::string::npos) << report;

    // Removing passes over a locked entry without an error from the keyring: it must not be
    // reported as removed while it is still there.
    r = zuxa({QStringLiteral("set-key"), QStringLiteral("--delete"), QStringLiteral("speech")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("removed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the entry is in a locked keyring; unlock it and try again"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nothing was removed"), std::string::npos) << r.err;
    const auto search =
        service->run(QStringLiteral("dbus-send"),
                     {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                      QStringLiteral("--dest=org.freedesktop.secrets"),
                      QStringLiteral("/org/freedesktop/secrets"),
                      QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                      QStringLiteral("dict:string:string:server,zuxa,user,speech/key")});
    EXPECT_NE(search.out.find("object path \"/org/freedesktop/secrets/collection/"),
              std::string::npos)
        << "the entry stays, locked:\n"
        << search.out << search.err;
    expect_logs_hold_no_secret();
}

// A key the keychain cannot keep as it is (it would cut it at a NUL, replace bytes that are not
// UTF-8) is refused before it replaces the good one.
TEST_F(KeychainTest, AKeyTheKeychainCannotKeepLeavesTheGoodKeyInPlace) {
    ASSERT_EQ(zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, SPEECH_SECRET).status, 0);
    for (const std::string& bad :
         {std::string("bad\0broken-key-part", 19), std::string("bad\xff\xfe-broken-key-part")}) {
        auto r = zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, bad + "\n");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("which the system keychain cannot keep; nothing was stored"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ((r.out + r.err).find("broken-key-part"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(lookup("speech/key").out, SPEECH_SECRET);
    }
    const std::string report = probe();
    EXPECT_NE(report.find("speech=keychain match"), std::string::npos) << report;
}

TEST_F(KeychainTest, AKeychainThatNeverAnswersCostsStartUpOnlyTheTimeOut) {
    ASSERT_EQ(zuxa({QStringLiteral("set-key"), QStringLiteral("speech")}, SPEECH_SECRET).status, 0);
    write_settings("[speech]\nkey=file-secret\n");
    service->freeze();
    // The bus still names the service; its calls would wait for the bus's own 25 s.
    const std::string report = probe({}, "500", "1000");
    service->thaw();
    EXPECT_NE(report.find("speech=file"), std::string::npos) << report;
    EXPECT_NE(report.find("line: System keychain not available (no answer within"),
              std::string::npos)
        << report;
}

TEST_F(KeychainTest, NoKeyOnTheCommandLine) {
    auto r = zuxa({QStringLiteral("set-key"), QStringLiteral("speech"),
                   QString::fromStdString(SPEECH_SECRET)});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(lookup("speech/key").status, 0);
}

// A terminal: the prompt is shown there and the typed key is not echoed.
TEST_F(KeychainTest, OnATerminalThePromptShowsAndTheKeyIsNotEchoed) {
    int master = -1;
    const QProcessEnvironment env = service->environment();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::clearenv();
        for (const QString& name : env.keys()) {
            ::setenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit().constData(), 1);
        }
        const QByteArray program = ZUXA.toLocal8Bit();
        ::execl(program.constData(), program.constData(), "set-key", "speech",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    auto read_until = [&](const std::string& text, int timeout_ms) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        char buffer[512];
        while (seen.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(master, &fds);
            timeval tv{0, 50000};
            if (::select(master + 1, &fds, nullptr, nullptr, &tv) > 0) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                seen.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return seen.find(text) != std::string::npos;
    };
    ASSERT_TRUE(read_until("Speech key: ", 15000)) << seen;
    const std::string typed = SPEECH_SECRET + "\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_TRUE(read_until("stored in the system keychain", 15000)) << seen;
    int status = -1;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    expect_no_secret(seen);
    EXPECT_EQ(lookup("speech/key").out, SPEECH_SECRET);
}

// This process's environment set to `env` for the object's lifetime.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const QProcessEnvironment& env)
        : before_(QProcessEnvironment::systemEnvironment()) {
        for (const QString& name : env.keys())
            qputenv(name.toLocal8Bit(), env.value(name).toUtf8());
        for (const QString& name : before_.keys())
            if (!env.contains(name)) qunsetenv(name.toLocal8Bit());
    }
    ~ScopedEnvironment() {
        for (const QString& name : QProcessEnvironment::systemEnvironment().keys())
            if (!before_.contains(name)) qunsetenv(name.toLocal8Bit());
        for (const QString& name : before_.keys())
            qputenv(name.toLocal8Bit(), before_.value(name).toUtf8());
    }

  private:
    QProcessEnvironment before_;
};

// The question at a start without a key stores through the verb, in a process of its own with
// the key on its standard input: what it stores reads back byte for byte, and a failure comes
// back as the verb's reason.
TEST_F(KeychainTest, TheStartUpQuestionStoresThroughTheVerb) {
    int argc = 1;
    char name[] = "keychain_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::filesystem::path zuxa_program = ZUXA.toStdString();
    {
        const ScopedEnvironment env(service->environment());
        EXPECT_EQ(store_key_with_set_key(zuxa_program, "speech", SPEECH_SECRET), "");
    }
    EXPECT_EQ(lookup("speech/key").out, SPEECH_SECRET);

    QProcessEnvironment no_bus = service->environment();
    no_bus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                  QStringLiteral("unix:path=/nonexistent/zuxa-test-bus"));
    std::string why;
    {
        const ScopedEnvironment env(no_bus);
        why = store_key_with_set_key(zuxa_program, "ai", AI_SECRET);
    }
    EXPECT_EQ(why.rfind("the system keychain is not available (", 0), 0u) << why;
    expect_no_secret(why);
    EXPECT_NE(lookup("ai/key").status, 0);
    expect_logs_hold_no_secret();
}

// Start-up's key reader, the real child against the real keyring, with a key whose bytes would
// break a reader that splits on separators (stored by secret-tool, which takes any text): it
// arrives byte for byte, and only through the pipe.
TEST_F(KeychainTest, TheKeyReaderHandsOverAnyTextByteForByteThroughThePipeOnly) {
    const std::string odd = "line one\nend\nai 3\nxyz\n\r\t €漢😀 " + AI_SECRET;
    const auto stored = service->run(
        QStringLiteral("secret-tool"),
        {QStringLiteral("store"), QStringLiteral("--label=zuxa"), QStringLiteral("server"),
         QStringLiteral("zuxa"), QStringLiteral("user"), QStringLiteral("ai/key"),
         QStringLiteral("type"), QStringLiteral("plaintext")},
        odd);
    ASSERT_EQ(stored.status, 0) << stored.err;
    ASSERT_EQ(lookup("ai/key").out, odd);

    KeychainKeys keys;
    {
        const ScopedEnvironment env(service->environment());
        keys = read_keys_in_child(ZUXA.toStdString(), {true, true}, std::chrono::seconds(4),
                                  std::chrono::seconds(10));
    }
    EXPECT_TRUE(keys.reachable) << keys.problem;
    EXPECT_EQ(keys.ai_key, std::optional<std::string>(odd));
    EXPECT_FALSE(keys.speech_key.has_value());

    // The child itself: the answer on standard output, nothing of the key on standard error.
    const auto child = service->run(
        ZUXA, {QString::fromLatin1(READ_KEYS_VERB), QStringLiteral("4000"), QStringLiteral("ai")});
    EXPECT_EQ(child.status, 0) << child.err;
    const auto answer = decode_keychain_answer(child.out);
    ASSERT_TRUE(answer.has_value()) << child.out.size() << " bytes";
    EXPECT_EQ(answer->ai_key, std::optional<std::string>(odd));
    expect_no_secret(child.err);
    expect_logs_hold_no_secret();
}

}  // namespace
}  // namespace zuxa::test
