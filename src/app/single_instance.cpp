#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <stdexcept>
#include <string>

#include "platform/runtime_folder.h"
#include "shell/utf8_path.h"

namespace zuxa {
namespace {
const QByteArray SHOW_REQUEST = QByteArrayLiteral("show\n");
}

SingleInstance::SingleInstance(const QString& dir)
    : socket_path_(QDir(dir).filePath(QStringLiteral("zuxa.sock"))),
      lock_(QDir(dir).filePath(QStringLiteral("zuxa.lock"))) {
    QDir().mkpath(dir);
    lock_.setStaleLockTime(0);  // only a dead owner makes a lock stale
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

QString SingleInstance::default_dir(const Settings::EnvLookup& env) {
    if (const auto chosen = env("ZUXA_RUNTIME_DIR"); chosen && !chosen->empty()) {
        return QString::fromStdString(*chosen);
    }
    std::string problem;
    const auto dir = platform::user_runtime_folder(problem);
    if (!dir) {
        throw std::runtime_error("no folder of this user's own for the single-instance lock (" +
                                 problem + ")");
    }
    return QString::fromStdString(path_to_utf8(*dir));
}

bool SingleInstance::acquire() {
    if (!lock_.tryLock(0)) return false;
    QLocalServer::removeServer(socket_path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(SHOW_REQUEST.trimmed()) && show_handler_)
                    show_handler_();
            });
        }
    });
    server_->listen(socket_path_);
    return true;
}

bool SingleInstance::ask_running_instance_to_show() {
    // The first instance may still be starting: try for a short while.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socket_path_);
        if (socket.waitForConnected(100)) {
            socket.write(SHOW_REQUEST);
            const bool ok = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return ok;
        }
        QThread::msleep(100);
    }
    return false;
}

}  // namespace zuxa
