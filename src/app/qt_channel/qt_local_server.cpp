// platform::LocalServer on Windows: Qt's named pipe server, on the thread that made it (the
// window thread), where its handlers run too.
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <map>
#include <stdexcept>
#include <utility>

#include "platform/local_server.h"

namespace zuxa::platform {
namespace {

// Answers a client has not read yet; a client that lets more pile up is not one of ours.
constexpr qint64 MAX_UNSENT = 64 * 1024;

}  // namespace

struct LocalServer::State {
    std::size_t max_line = 0;
    Handlers handlers;
    struct Peer {
        QPointer<QLocalSocket> socket;
        QByteArray received;  // the start of a line not yet complete
    };
    std::map<Connection, Peer> peers;
    Connection next_connection = 1;
    // Last: its sockets go before the map of them.
    QLocalServer server;

    QLocalSocket* socket(Connection connection) {
        const auto it = peers.find(connection);
        return it == peers.end() ? nullptr : it->second.socket.data();
    }

    void take(QLocalSocket* socket) {
        const Connection connection = next_connection++;
        peers[connection].socket = socket;
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QObject::destroyed, &server,
                         [this, connection] { peers.erase(connection); });
        QObject::connect(socket, &QLocalSocket::readyRead, &server,
                         [this, connection] { read(connection); });
        // Bytes may have come with the connection already.
        if (socket->bytesAvailable() > 0) read(connection);
    }

    void read(Connection connection) {
        const QPointer<QLocalSocket> from = socket(connection);
        if (!from) return;
        QByteArray pending = std::exchange(peers[connection].received, {}) + from->readAll();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (handlers.line) handlers.line(connection, line.toStdString());
            // A handler may run the event loop, and the client's disconnect end the socket.
            if (!from) return;
        }
        if (pending.size() > static_cast<qsizetype>(max_line)) {
            QObject::disconnect(from, &QLocalSocket::readyRead, &server, nullptr);
            if (handlers.overlong) handlers.overlong(connection, pending.size());
            return;
        }
        peers[connection].received = pending;
    }
};

LocalServer::LocalServer(const std::string& address, std::size_t max_line, Handlers handlers)
    : state_(std::make_unique<State>()) {
    state_->max_line = max_line;
    state_->handlers = std::move(handlers);
    const QString name = QString::fromStdString(address);
    QLocalServer::removeServer(name);
    state_->server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&state_->server, &QLocalServer::newConnection, &state_->server, [this] {
        while (QLocalSocket* socket = state_->server.nextPendingConnection()) state_->take(socket);
    });
    if (!state_->server.listen(name))
        throw std::runtime_error(state_->server.errorString().toStdString());
}

LocalServer::~LocalServer() {
    state_->server.close();
    for (auto& [connection, peer] : state_->peers)
        if (peer.socket) peer.socket->abort();
}

void LocalServer::reply(Connection connection, std::string_view line) {
    QMetaObject::invokeMethod(&state_->server, [this, connection, text = std::string(line)] {
        QLocalSocket* to = state_->socket(connection);
        if (!to) return;
        to->write(QByteArray::fromStdString(text) + '\n');
        // A quit ends the event loop that would otherwise send it.
        to->flush();
        if (to->bytesToWrite() > MAX_UNSENT) to->abort();
    });
}

void LocalServer::close(Connection connection) {
    QMetaObject::invokeMethod(&state_->server, [this, connection] {
        if (QLocalSocket* socket = state_->socket(connection)) socket->disconnectFromServer();
    });
}

}  // namespace zuxa::platform
