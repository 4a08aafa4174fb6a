#include "app/os_keychain.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zuxa {
namespace {

using Outcome = KeychainResult::Outcome;

// Runs `job` to its end or to the time-out. A job still running at the time-out is left to
// delete itself when it finishes; nothing of this call is touched then.
template <typename Job>
bool run_job(std::unique_ptr<Job>& job, std::chrono::milliseconds timeout, KeychainResult& result) {
    if (QCoreApplication::instance() == nullptr) {
        result.message = "no application object";
        return false;
    }
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->setAutoDelete(false);
    job->start();
    if (!finished) loop.exec();
    if (!finished) {
        job.release()->setAutoDelete(true);
        const auto seconds = std::chrono::duration<double>(timeout).count();
        result.message = "no answer within " + QString::number(seconds).toStdString() + " s";
        return false;
    }
    switch (job->error()) {
        case QKeychain::NoError:
            result.outcome = Outcome::ok;
            break;
        case QKeychain::EntryNotFound:
            result.outcome = Outcome::not_found;
            break;
        default:
            result.outcome = Outcome::failed;
            result.message = job->errorString().toStdString();
            if (result.message.empty()) result.message = "error " + std::to_string(job->error());
            break;
    }
    return true;
}

// Why the Secret Service still holds items under `entry` after a delete: QtKeychain's delete
// passes over the items of a locked collection without an error. Nothing when it holds none, or
// when no Secret Service answers (another keychain, or none on this bus).
std::optional<std::string> left_behind(const std::string& entry,
                                       std::chrono::milliseconds timeout) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes QtKeychain gives its items.
    const QMap<QString, QString> attributes = {
        {QStringLiteral("server"), QString::fromLatin1(KEYCHAIN_SERVICE)},
        {QStringLiteral("user"), QString::fromStdString(entry)}};
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = bus.call(
        call, QDBus::Block,
        static_cast<int>(std::min<std::int64_t>(timeout.count(), std::numeric_limits<int>::max())));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        return std::nullopt;
    }
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    if (!locked.isEmpty()) return "the entry is in a locked keyring; unlock it and try again";
    if (!unlocked.isEmpty()) return "the keychain kept the entry";
    return std::nullopt;
}

}  // namespace

KeychainResult OsKeychain::read_key(const std::string& entry) {
    KeychainResult result;
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(QString::fromLatin1(KEYCHAIN_SERVICE));
    job->setKey(QString::fromStdString(entry));
    if (run_job(job, timeout_, result) && result.ok()) {
        result.secret = job->textData().toStdString();
    }
    return result;
}

KeychainResult OsKeychain::write_key(const std::string& entry, const std::string& secret) {
    KeychainResult result;
    auto job = std::make_unique<QKeychain::WritePasswordJob>(QString::fromLatin1(KEYCHAIN_SERVICE));
    job->setKey(QString::fromStdString(entry));
    job->setTextData(QString::fromStdString(secret));
    run_job(job, timeout_, result);
    return result;
}

KeychainResult OsKeychain::delete_key(const std::string& entry) {
    KeychainResult result;
    auto job =
        std::make_unique<QKeychain::DeletePasswordJob>(QString::fromLatin1(KEYCHAIN_SERVICE));
    job->setKey(QString::fromStdString(entry));
    if (run_job(job, timeout_, result) && result.outcome == Outcome::not_found) {
        result.outcome = Outcome::ok;
    }
    if (result.ok()) {
        if (auto why = left_behind(entry, timeout_)) {
            result.outcome = Outcome::failed;
            result.message = std::move(*why);
        }
    }
    return result;
}

}  // namespace zuxa
