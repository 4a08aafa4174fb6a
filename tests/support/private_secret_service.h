#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace zuxa::test {

// A real Secret Service of the test's own: a private D-Bus session bus and gnome-keyring-daemon
// on it, with its home, data and runtime folders in a temporary folder and its login collection
// unlocked with a test password. No real keyring is touched; nothing services on that bus can
// start sees the display.
class PrivateSecretService {
  public:
    static constexpr const char* TEST_PASSWORD = "zuxa-test-password";

    PrivateSecretService();
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // Empty when the bus and the keyring came up; else what failed.
    const std::string& problem() const { return problem_; }

    // The environment for a program that should use this service: the bus, and the private
    // home and settings folders (so the settings file is `config_dir()/zuxa/zuxa.conf`).
    QProcessEnvironment environment() const;
    QString config_dir() const { return root_.filePath(QStringLiteral("config")); }
    QString log_dir() const { return root_.filePath(QStringLiteral("log")); }

    // Locks the login collection, as a screen lock or a timeout would.
    bool lock();
    // Stops and resumes the keyring daemon: the bus still names it, it just never answers.
    void freeze();
    void thaw();

    // From now on, keeps every message sent to the Secret Service (dbus-monitor on the bus), so
    // that a test can tell what a program asked it for. False when the monitor did not start.
    bool watch();
    // dbus-monitor's text of those messages: an entry asked for shows as string "speech/key".
    std::string watched() const;

    struct Run {
        int status = -1;  // -1: did not finish in time
        std::string out;
        std::string err;
    };
    // Runs `program` with this service's environment (plus `extra`), feeding `input`.
    Run run(const QString& program, const QStringList& args, const std::string& input = {},
            const QProcessEnvironment& extra = {}, int timeout_ms = 30000) const;

  private:
    QTemporaryDir root_;
    QString bus_address_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> keyring_;
    std::unique_ptr<QProcess> monitor_;
    std::string problem_;
    bool frozen_ = false;

    QProcessEnvironment _private_environment() const;
    bool _name_has_owner(const QString& name) const;
};

}  // namespace zuxa::test
