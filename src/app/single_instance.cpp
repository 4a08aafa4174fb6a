#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <chrono>
#include <string>
#include <thread>

#include "platform/local_channel.h"
#include "shell/file_logger.h"
#include "shell/utf8_path.h"

namespace zuxa {
namespace {

// A later start's request: the first instance may still be setting up its socket.
constexpr std::chrono::milliseconds SHOW_TRY_FOR{2000};
constexpr std::chrono::milliseconds SHOW_REPLY_TIMEOUT{2000};

// A line's worth of bytes that a socket has not yet completed; kept on the socket itself.
constexpr const char* PENDING_PROPERTY = "zuxa_pending_request";

QByteArray reply_line(std::string_view reply) {
    return QByteArray(reply.data(), static_cast<qsizetype>(reply.size())) + '\n';
}

}  // namespace

SingleInstance::SingleInstance(const QString& dir)
    : socket_path_(
          QString::fromStdString(instance_channel_address(path_from_utf8(dir.toStdString())))),
      lock_(QString::fromStdString(
          path_to_utf8(instance_lock_file(path_from_utf8(dir.toStdString()))))) {
    QDir().mkpath(dir);
    lock_.setStaleLockTime(0);  // only a dead owner makes a lock stale
}

SingleInstance::~SingleInstance() {
    // The lock first: a `zuxa quit` that sees the channel close may start the next one at once.
    lock_.unlock();
    if (server_) server_->close();
    server_.reset();
}

QString SingleInstance::default_dir(const Settings::EnvLookup& env) {
    return QString::fromStdString(path_to_utf8(instance_folder(env)));
}

bool SingleInstance::acquire() {
    if (!lock_.tryLock(0)) return false;
    QLocalServer::removeServer(socket_path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) _take_connection(socket);
    });
    if (!server_->listen(socket_path_)) {
        log("The single-instance channel cannot listen: " + server_->errorString().toStdString(),
            "WARNING");
    }
    return true;
}

void SingleInstance::_take_connection(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, this,
                     [this, socket = QPointer<QLocalSocket>(socket)] {
                         if (socket) _answer_lines(socket);
                     });
    // Bytes may have come with the connection already.
    if (socket->bytesAvailable() > 0) _answer_lines(socket);
}

void SingleInstance::_answer_lines(QLocalSocket* socket_pointer) {
    // A request's work may run the event loop, and the client's disconnect delete the socket.
    const QPointer<QLocalSocket> socket(socket_pointer);
    QByteArray pending = socket->property(PENDING_PROPERTY).toByteArray() + socket->readAll();
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        const auto request =
            line.size() <= static_cast<qsizetype>(INSTANCE_REQUEST_MAX)
                ? parse_instance_request(std::string_view(line.constData(), line.size()))
                : std::nullopt;
        if (!request) {
            log("Ignored an unknown request on the single-instance channel (" +
                    std::to_string(line.size()) + " bytes)",
                "WARNING");
            socket->write(reply_line(INSTANCE_REPLY_UNKNOWN));
            continue;
        }
        if (!request_handler_) {
            socket->write(reply_line(INSTANCE_REPLY_STARTING));
            continue;
        }
        log("Request on the single-instance channel: " +
                std::string(instance_request_word(*request)),
            "INFO");
        request_handler_(*request);
        if (!socket) return;
        socket->write(reply_line(INSTANCE_REPLY_DONE));
        // A quit ends the event loop that would otherwise send it.
        socket->flush();
    }
    if (pending.size() > static_cast<qsizetype>(INSTANCE_REQUEST_MAX)) {
        log("Ignored an unknown request on the single-instance channel (" +
                std::to_string(pending.size()) + " bytes without a line end)",
            "WARNING");
        socket->abort();
        return;
    }
    socket->setProperty(PENDING_PROPERTY, pending);
}

bool SingleInstance::ask_running_instance_to_show() {
    const std::string address = socket_path_.toStdString();
    const auto until = std::chrono::steady_clock::now() + SHOW_TRY_FOR;
    for (;;) {
        const auto answer = platform::ask_local_server(
            address, std::string(instance_request_word(InstanceRequest::show)), SHOW_REPLY_TIMEOUT,
            false);
        if (answer.outcome == platform::LocalChannelAnswer::Outcome::answered) return true;
        if (answer.outcome != platform::LocalChannelAnswer::Outcome::nobody_listening ||
            std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace zuxa
