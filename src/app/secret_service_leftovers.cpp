#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/keychain_leftovers.h"
#include "shell/keychain.h"

namespace zuxa {

// Why the Secret Service still holds items under `entry` after a delete: QtKeychain's delete
// passes over the items of a locked collection without an error. Nothing when it holds none, or
// when no Secret Service answers (another keychain, or none on this bus).
std::optional<std::string> keychain_left_behind(const std::string& entry,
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

}  // namespace zuxa
