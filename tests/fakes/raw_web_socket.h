#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

#include <functional>

namespace zuxa::fakes {

// The server side of one WebSocket connection, written by hand on a QTcpSocket (RFC 6455), so
// that a fake can put on the wire exactly what a real server may send: any close code, a close
// without a close frame, frames Qt's own server would refuse to write.
class RawWebSocket {
  public:
    using MessageHandler = std::function<void(const QByteArray& payload)>;
    using Handler = std::function<void()>;

    // The GUID-derived answer to a client's Sec-WebSocket-Key.
    static QByteArray accept_key(const QByteArray& client_key);

    // Takes over `socket` after its upgrade request was read: answers 101 with `client_key` and
    // reads frames from then on. The socket stays owned by its Qt parent.
    RawWebSocket(QTcpSocket* socket, const QByteArray& client_key);
    ~RawWebSocket();
    RawWebSocket(const RawWebSocket&) = delete;
    RawWebSocket& operator=(const RawWebSocket&) = delete;

    void on_text(MessageHandler handler) { on_text_ = std::move(handler); }
    void on_binary(MessageHandler handler) { on_binary_ = std::move(handler); }
    // The client's close frame, before the TCP connection ends (code 1005 when it had none).
    void on_close_frame(std::function<void(int code)> handler) { on_close_ = std::move(handler); }
    void on_disconnected(Handler handler) { on_disconnected_ = std::move(handler); }
    // False: pings go unanswered, as over a connection that stalled somewhere on the way.
    void set_answer_pings(bool answer) { answer_pings_ = answer; }

    bool open() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }
    void send_text(const QByteArray& utf8);
    void send_binary(const QByteArray& data);
    // A close frame with `code` as its two bytes, whatever the code; the TCP connection ends
    // when the client answers, or after a second.
    void close(int code, const QByteArray& reason);
    // Ends the TCP connection without a close frame (a dropped connection).
    void drop();

  private:
    void _send_frame(int opcode, const QByteArray& payload);
    void _read();
    void _frame(int opcode, bool fin, const QByteArray& payload);

    QPointer<QTcpSocket> socket_;
    QByteArray in_;
    QByteArray fragments_;
    int fragment_opcode_ = 0;
    bool close_sent_ = false;
    bool answer_pings_ = true;
    MessageHandler on_text_;
    MessageHandler on_binary_;
    std::function<void(int)> on_close_;
    Handler on_disconnected_;
};

}  // namespace zuxa::fakes
