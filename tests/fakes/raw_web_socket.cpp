/*
 * Speaks the server side of the WebSocket protocol over a Qt socket. The constructor connects the
 * signals and answers the upgrade; arriving bytes then go through _read, which cuts them into
 * frames, and _frame, which joins fragments, handles close and ping, and calls the stored
 * handlers. Outgoing text, binary, close and pong frames share _send_frame. close_sent_ links both
 * directions: once a close frame has gone out, received messages are no longer delivered.
 */
#include "fakes/raw_web_socket.h"

#include <QCryptographicHash>
#include <QTimer>

namespace zuxa::fakes {

QByteArray RawWebSocket::accept_key(const QByteArray& client_key) {
    return QCryptographicHash::hash(client_key.trimmed() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

RawWebSocket::RawWebSocket(QTcpSocket* socket, const QByteArray& client_key) : socket_(socket) {
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { _read(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] {
        if (on_disconnected_) on_disconnected_();
    });
    socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept_key(client_key) + "\r\n\r\n");
    // Bytes that came along with the upgrade request may already be buffered, and readyRead would
    // not announce them again.
    if (socket->bytesAvailable() > 0) _read();
}

RawWebSocket::~RawWebSocket() {
    if (socket_) {
        // Comes first because abort() emits disconnected, whose lambda would use this object
        // during its destruction.
        socket_->disconnect();
        socket_->abort();
    }
}

void RawWebSocket::send_text(const QByteArray& utf8) {
    _send_frame(0x1, utf8);
}

void RawWebSocket::send_binary(const QByteArray& data) {
    _send_frame(0x2, data);
}

void RawWebSocket::close(int code, const QByteArray& reason) {
    if (!open() || close_sent_) return;
    QByteArray payload;
    payload.append(static_cast<char>((code >> 8) & 0xFF));
    payload.append(static_cast<char>(code & 0xFF));
    // A control frame carries at most 125 bytes, and the code takes two of them.
    payload.append(reason.left(123));
    _send_frame(0x8, payload);
    close_sent_ = true;
    // The timer holds the socket and not this object, so it may fire after the RawWebSocket is
    // gone.
    QPointer<QTcpSocket> socket = socket_;
    QTimer::singleShot(1000, socket, [socket] {
        if (socket) socket->disconnectFromHost();
    });
}

void RawWebSocket::drop() {
    if (socket_) socket_->abort();
}

void RawWebSocket::_send_frame(int opcode, const QByteArray& payload) {
    if (!open()) return;
    QByteArray frame;
    frame.append(static_cast<char>(0x80 | opcode));  // FIN; servers never mask
    const auto n = static_cast<quint64>(payload.size());
    // The length takes one, two or eight bytes, high byte first: 300 is sent as 126, 0x01, 0x2C.
    if (n < 126) {
        frame.append(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        frame.append(static_cast<char>(126));
        frame.append(static_cast<char>((n >> 8) & 0xFF));
        frame.append(static_cast<char>(n & 0xFF));
    } else {
        frame.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((n >> shift) & 0xFF));
    }
    frame.append(payload);
    socket_->write(frame);
}

// TCP keeps no frame boundaries, so in_ carries unread bytes over to the next call, and the loop
// goes on to further frames from the same read.
void RawWebSocket::_read() {
    if (!socket_) return;
    in_.append(socket_->readAll());
    for (;;) {
        if (in_.size() < 2) return;
        const auto b0 = static_cast<unsigned char>(in_[0]);
        const auto b1 = static_cast<unsigned char>(in_[1]);
        const bool masked = (b1 & 0x80) != 0;
        quint64 n = b1 & 0x7F;
        qsizetype at = 2;
        if (n == 126) {
            if (in_.size() < 4) return;
            n = (static_cast<quint64>(static_cast<unsigned char>(in_[2])) << 8) |
                static_cast<unsigned char>(in_[3]);
            at = 4;
        } else if (n == 127) {
            if (in_.size() < 10) return;
            n = 0;
            for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(in_[2 + i]);
            at = 10;
        }
        const qsizetype mask_at = at;
        if (masked) at += 4;
        if (static_cast<quint64>(in_.size() - at) < n) return;
        QByteArray payload = in_.mid(at, static_cast<qsizetype>(n));
        if (masked) {
            // The four key bytes repeat over the payload. They are read from in_, so this must
            // precede the removal below.
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = payload[i] ^ in_[mask_at + i % 4];
        }
        if (at + static_cast<qsizetype>(n) == in_.size()) {
            in_.clear();  // gives the memory back: a long run reads many large bursts
        } else {
            in_.remove(0, at + static_cast<qsizetype>(n));
        }
        // The frame has left in_ by now, so a handler that causes another read does not meet it
        // twice.
        _frame(b0 & 0x0F, (b0 & 0x80) != 0, payload);
        if (!socket_) return;
    }
}

void RawWebSocket::_frame(int opcode, bool fin, const QByteArray& payload) {
    switch (opcode) {
        case 0x0:  // continuation
            fragments_.append(payload);
            if (!fin) return;
            break;
        case 0x1:
        case 0x2:
            fragment_opcode_ = opcode;
            fragments_ = payload;
            if (!fin) return;
            break;
        case 0x8: {
            const int code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                                       static_cast<unsigned char>(payload[1])
                                                 : 1005;
            // Runs before the echo, so the handler may call close() with its own code, which then
            // takes the echo's place.
            if (on_close_) on_close_(code);
            if (!close_sent_) {
                _send_frame(0x8, payload.left(2));
                close_sent_ = true;
            }
            if (socket_) socket_->disconnectFromHost();
            return;
        }
        case 0x9:
            if (answer_pings_) _send_frame(0xA, payload);
            return;
        default:  // pong and reserved opcodes
            return;
    }
    // Control frames returned above, so a ping between two fragments leaves fragments_ intact.
    // Continuations carry opcode 0, hence the kind remembered from the first frame.
    const QByteArray message = std::exchange(fragments_, {});
    if (close_sent_) return;
    if (fragment_opcode_ == 0x1) {
        if (on_text_) on_text_(message);
    } else if (on_binary_) {
        on_binary_(message);
    }
}

}  // namespace zuxa::fakes
