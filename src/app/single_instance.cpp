#include "app/single_instance.h"

#include <QDir>
#include <chrono>
#include <exception>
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
    server_.reset();
}

QString SingleInstance::default_dir(const Settings::EnvLookup& env) {
    return QString::fromStdString(path_to_utf8(instance_folder(env)));
}

bool SingleInstance::acquire() {
    if (!lock_.tryLock(0)) return false;
    // The server's thread hands each line to the window thread, where requests are carried out
    // one after the other, in the order they came.
    platform::LocalServer::Handlers handlers;
    handlers.line = [this](platform::LocalServer::Connection connection, std::string line) {
        QMetaObject::invokeMethod(
            this, [this, connection, line = std::move(line)] { _answer(connection, line); },
            Qt::QueuedConnection);
    };
    handlers.overlong = [this](platform::LocalServer::Connection connection, std::size_t bytes) {
        QMetaObject::invokeMethod(
            this,
            [this, connection, bytes] {
                log("Ignored an unknown request on the single-instance channel (" +
                        std::to_string(bytes) + " bytes without a line end)",
                    "WARNING");
                if (server_) server_->close(connection);
            },
            Qt::QueuedConnection);
    };
    handlers.refused = [](const std::string& problem) {
        log("Refused a connection to the single-instance channel: " + problem, "WARNING");
    };
    try {
        server_ = std::make_unique<platform::LocalServer>(
            socket_path_.toStdString(), INSTANCE_REQUEST_MAX, std::move(handlers));
    } catch (const std::exception& error) {
        log(std::string("The single-instance channel cannot listen: ") + error.what(), "WARNING");
    }
    return true;
}

void SingleInstance::_answer(platform::LocalServer::Connection connection,
                             const std::string& line) {
    if (!server_) return;
    const auto request =
        line.size() <= INSTANCE_REQUEST_MAX ? parse_instance_request(line) : std::nullopt;
    if (!request) {
        log("Ignored an unknown request on the single-instance channel (" +
                std::to_string(line.size()) + " bytes)",
            "WARNING");
        server_->reply(connection, INSTANCE_REPLY_UNKNOWN);
        return;
    }
    if (!request_handler_) {
        server_->reply(connection, INSTANCE_REPLY_STARTING);
        return;
    }
    log("Request on the single-instance channel: " + std::string(instance_request_word(*request)),
        "INFO");
    request_handler_(*request);
    // Sent at once: a quit ends the event loop, and the answer must not wait for it.
    if (server_) server_->reply(connection, INSTANCE_REPLY_DONE);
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
