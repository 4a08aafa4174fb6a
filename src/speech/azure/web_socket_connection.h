#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <utility>
#include <vector>

class QTcpSocket;

namespace zuxa::azure {

// The client side of one WebSocket connection (RFC 6455) over a QTcpSocket, or a QSslSocket for
// wss:// (Qt's TLS back end, peer verification on). Our own, so that the recogniser needs only
// Qt Network on every platform.
//
// After open() exactly one of these ends the connection: `failed` (the upgrade never
// completed: see http_status() and error()) or, after `opened`, `closed` (see
// close_frame_received() and failure()).
class WebSocketConnection : public QObject {
    Q_OBJECT
  public:
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
    // A message the service sends is a few kilobytes of JSON; this is far beyond any.
    static constexpr qint64 DEFAULT_MAX_MESSAGE_BYTES = 4 * 1024 * 1024;

    explicit WebSocketConnection(qint64 max_message_bytes = DEFAULT_MAX_MESSAGE_BYTES,
                                 QObject* parent = nullptr);
    ~WebSocketConnection() override;

    // Connects to a ws:// or wss:// `url` and asks for the upgrade with `headers` besides the
    // handshake's own.
    void open(const QUrl& url, const Headers& headers);
    void send_text(const QByteArray& utf8);
    void send_binary(const QByteArray& data);
    void ping(const QByteArray& payload = {});
    // Starts the close handshake; the TCP connection ends when the server answers (or soon).
    void close(int code, const QByteArray& reason = {});
    // Ends the TCP connection at once, telling nobody.
    void abort();

    bool is_open() const { return state_ == State::Open; }

    // A refused upgrade: its HTTP status (0 when none was read), reason text and head.
    int http_status() const { return http_status_; }
    const QString& http_reason() const { return http_reason_; }
    const QByteArray& response_head() const { return response_head_; }
    // The socket error of a failed upgrade (a bad answer: UnknownSocketError).
    QAbstractSocket::SocketError error() const { return error_; }
    const QString& error_string() const { return error_string_; }

    // The server's close frame: its code (1005 when it had none) and reason.
    bool close_frame_received() const { return close_received_; }
    int close_code() const { return close_code_; }
    const QString& close_reason() const { return close_reason_; }
    // Why this side ended an open connection (a message too big, a broken frame); empty if not.
    const QString& failure() const { return failure_; }

  signals:
    void opened();
    void text_received(const QByteArray& utf8);
    void binary_received(const QByteArray& data);
    void pong_received(const QByteArray& payload);
    void close_frame_arrived(int code, const QString& reason);
    void failed();
    void closed();

  private:
    enum class State { Idle, Connecting, Open, Closing, Closed };

    void _send_request();
    void _on_ready_read();
    void _read_response_head();
    bool _read_frame();
    void _on_frame(int opcode, bool fin, QByteArray payload);
    void _on_close_frame(const QByteArray& payload);
    void _send_frame(int opcode, const QByteArray& payload);
    void _fail_upgrade(QAbstractSocket::SocketError error, const QString& text);
    void _fail_connection(int close_code, const QString& why);
    void _on_socket_error(QAbstractSocket::SocketError error);
    void _on_socket_disconnected();
    void _finish();
    void _release_socket();

    qint64 max_message_bytes_;
    State state_ = State::Idle;
    QPointer<QTcpSocket> socket_;
    QUrl url_;
    Headers headers_;
    QByteArray key_;
    QByteArray in_;

    QByteArray message_;
    int message_opcode_ = 0;  // of the fragmented message under way; 0: none

    int http_status_ = 0;
    QString http_reason_;
    QByteArray response_head_;
    QAbstractSocket::SocketError error_ = QAbstractSocket::UnknownSocketError;
    QString error_string_;

    bool close_sent_ = false;
    bool close_received_ = false;
    int close_code_ = 0;
    QString close_reason_;
    QString failure_;
    QTimer close_timer_;
};

}  // namespace zuxa::azure
