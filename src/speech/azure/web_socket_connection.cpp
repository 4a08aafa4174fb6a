/*
 * A WebSocket client on top of a Qt TCP or TLS socket. open() connects and sends the HTTP upgrade;
 * once the answer is verified, incoming bytes are cut into frames, joined into messages and
 * emitted. The state moves from Connecting to Open, Closing and Closed, and it decides which calls
 * and socket events still count. A failure before Open ends in failed(), the end of an opened
 * connection in closed(), while abort() and destruction are silent. All input gathers in one
 * buffer, so a frame may arrive in pieces or right behind the upgrade answer.
 */
#include "speech/azure/web_socket_connection.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>

#include <array>

namespace zuxa::azure {

namespace {

// Fixed by the WebSocket standard: both sides append it to the request key before hashing, which
// proves that the server understood the upgrade.
constexpr const char* ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// An answer to the upgrade is a status line and a few headers; more is no WebSocket server.
constexpr qsizetype MAX_RESPONSE_HEAD = 16384;
// How long a close handshake this side began may wait for the server's answer.
constexpr int CLOSE_WAIT_MS = 1000;

// The values are those on the wire. Control frames are the ones with bit 0x8 set, which
// _read_frame() tests.
enum Opcode { CONTINUATION = 0x0, TEXT = 0x1, BINARY = 0x2, CLOSE = 0x8, PING = 0x9, PONG = 0xA };

QByteArray random_bytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

bool has_line_break(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n');
}

// The value of header `name` in an HTTP head (case-insensitive name); empty if absent.
QByteArray header_value(const QList<QByteArray>& lines, const QByteArray& name) {
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const auto colon = line.indexOf(':');
        if (colon <= 0) continue;
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

bool has_token(const QByteArray& value, const QByteArray& token) {
    // Such headers may list several values: "keep-alive, Upgrade" contains the token "upgrade".
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool valid_utf8(const QByteArray& bytes) {
    // Stateless makes a character cut off at the end an error instead of something to be
    // continued. The decoder works lazily, so hasError() means something only after the conversion
    // to QString has run.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder(bytes));
    return !decoder.hasError();
}

}  // namespace

WebSocketConnection::WebSocketConnection(qint64 max_message_bytes, QObject* parent)
    : QObject(parent), max_message_bytes_(max_message_bytes) {
    close_timer_.setSingleShot(true);
    // The fallback when the peer does not complete the close in time: the connection ends without
    // it.
    connect(&close_timer_, &QTimer::timeout, this, [this] { _finish(); });
}

WebSocketConnection::~WebSocketConnection() {
    _release_socket();
}

void WebSocketConnection::open(const QUrl& url, const Headers& headers) {
    // A connection object can be opened again: the old socket is dropped silently and everything
    // left from the earlier connection is reset below.
    _release_socket();
    state_ = State::Connecting;
    url_ = url;
    headers_ = headers;
    in_.clear();
    message_.clear();
    message_opcode_ = 0;
    http_status_ = 0;
    http_reason_.clear();
    response_head_.clear();
    error_ = QAbstractSocket::UnknownSocketError;
    error_string_.clear();
    close_sent_ = close_received_ = false;
    close_code_ = 0;
    close_reason_.clear();
    failure_.clear();

    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("wss");
    if ((!secure && scheme != QLatin1String("ws")) || url.host().isEmpty()) {
        // Queued: whoever opened gets to connect its handlers first in every case.
        QMetaObject::invokeMethod(
            this,
            [this] {
                _fail_upgrade(QAbstractSocket::UnsupportedSocketOperationError,
                              QStringLiteral("not a ws:// or wss:// address"));
            },
            Qt::QueuedConnection);
        return;
    }
    for (const auto& [name, value] : headers_) {
        // A line break in a value (a pasted key) would add header lines of its own.
        if (has_line_break(name) || has_line_break(value) || name.contains(':')) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    _fail_upgrade(QAbstractSocket::UnsupportedSocketOperationError,
                                  QStringLiteral("a request header holds a line break"));
                },
                Qt::QueuedConnection);
            return;
        }
    }
    // The address may name its own port; otherwise wss uses 443 and ws uses 80.
    const auto port = static_cast<quint16>(url.port(secure ? 443 : 80));
    if (secure) {
        auto* ssl = new QSslSocket(this);
        socket_ = ssl;
        // Waits for encrypted rather than connected, so the request and its headers are not
        // written before the TLS handshake is done.
        connect(ssl, &QSslSocket::encrypted, this, [this] { _send_request(); });
    } else {
        socket_ = new QTcpSocket(this);
        connect(socket_, &QTcpSocket::connected, this, [this] { _send_request(); });
    }
    // All handlers are attached before the connection starts, so no early event is missed.
    connect(socket_, &QTcpSocket::readyRead, this, [this] { _on_ready_read(); });
    connect(socket_, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { _on_socket_error(e); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { _on_socket_disconnected(); });
    if (secure) {
        static_cast<QSslSocket*>(socket_.data())->connectToHostEncrypted(url.host(), port);
    } else {
        socket_->connectToHost(url.host(), port);
    }
}

void WebSocketConnection::_send_request() {
    if (state_ != State::Connecting || !socket_) return;
    // A new key for each attempt: 16 random bytes, 24 characters in Base64. _read_response_head()
    // needs it to check the answer.
    key_ = random_bytes(16).toBase64();
    QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url_.hasQuery()) target += "?" + url_.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host means an IPv6 address, which QUrl returns without the brackets that the
    // Host header needs.
    if (host.contains(':')) host = "[" + host + "]";
    const bool secure = url_.scheme().toLower() == QLatin1String("wss");
    if (url_.port() != -1 && url_.port() != (secure ? 443 : 80))
        host += ":" + QByteArray::number(url_.port());
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: " +
                         key_ + "\r\nSec-WebSocket-Version: 13\r\n";
    // open() has already refused names and values with line breaks, so each pair stays one line.
    for (const auto& [name, value] : headers_) request += name + ": " + value + "\r\n";
    request += "\r\n";
    socket_->write(request);
}

void WebSocketConnection::_on_ready_read() {
    if (!socket_) return;
    in_.append(socket_->readAll());
    // Falls through to the frame loop on purpose: the first frames may have come in the same read
    // as the answer, and no further readyRead need follow for them.
    if (state_ == State::Connecting) _read_response_head();
    // Nothing more is read from a connection this side gave up on.
    while ((state_ == State::Open || state_ == State::Closing) && failure_.isEmpty() &&
           _read_frame()) {
    }
}

void WebSocketConnection::_read_response_head() {
    const auto end = in_.indexOf("\r\n\r\n");
    // An incomplete head stays in in_ and is searched again when more bytes arrive, up to the size
    // limit.
    if (end < 0) {
        if (in_.size() > MAX_RESPONSE_HEAD)
            _fail_upgrade(QAbstractSocket::UnknownSocketError,
                          QStringLiteral("the answer to the upgrade has no end"));
        return;
    }
    response_head_ = in_.left(end + 4);
    // Removes the head with its blank line, so in_ now begins with the first frame byte, if there
    // is one.
    in_.remove(0, end + 4);
    // Splitting at the line feed leaves a carriage return at the end of most lines; the later
    // trimming removes it.
    const QList<QByteArray> lines = response_head_.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool number = false;
    // value() returns an empty array when the part is missing, so a short status line fails the
    // number test instead of reading out of range.
    const int code = status.value(1).toInt(&number);
    if (!status.value(0).startsWith("HTTP/") || !number) {
        _fail_upgrade(QAbstractSocket::UnknownSocketError,
                      QStringLiteral("the answer to the upgrade is no HTTP"));
        return;
    }
    if (code != 101) {
        http_status_ = code;
        const QByteArray line = lines.value(0).trimmed();
        // Finds the second space: in "HTTP/1.1 401 Access Denied" the spaces are at 8 and 12, so
        // the reason starts at 13. Without a reason the result is -1 and http_reason_ stays empty.
        const auto reason_at = line.indexOf(' ', line.indexOf(' ') + 1);
        if (reason_at > 0) http_reason_ = QString::fromLatin1(line.mid(reason_at + 1).trimmed());
        _fail_upgrade(QAbstractSocket::UnknownSocketError,
                      QStringLiteral("the upgrade was refused with HTTP status %1").arg(code));
        return;
    }
    // Base64 of the SHA-1 over the key and the GUID. It is compared exactly, as Base64 depends on
    // case.
    const QByteArray expected =
        QCryptographicHash::hash(key_ + ACCEPT_GUID, QCryptographicHash::Sha1).toBase64();
    if (header_value(lines, "Sec-WebSocket-Accept") != expected) {
        _fail_upgrade(QAbstractSocket::UnknownSocketError,
                      QStringLiteral("the server's Sec-WebSocket-Accept does not match the key"));
        return;
    }
    if (!has_token(header_value(lines, "Upgrade"), "websocket") ||
        !has_token(header_value(lines, "Connection"), "upgrade")) {
        _fail_upgrade(QAbstractSocket::UnknownSocketError,
                      QStringLiteral("the server did not upgrade to a WebSocket"));
        return;
    }
    // Nothing was asked for beyond the plain protocol, so nothing else may be agreed.
    if (!header_value(lines, "Sec-WebSocket-Extensions").isEmpty() ||
        !header_value(lines, "Sec-WebSocket-Protocol").isEmpty()) {
        _fail_upgrade(QAbstractSocket::UnknownSocketError,
                      QStringLiteral("the server chose an extension or subprotocol not asked for"));
        return;
    }
    // Set before the signal, so a handler of opened() can send at once.
    state_ = State::Open;
    emit opened();
}

// One whole frame from in_, if there is one; false when more bytes are needed or it ended the
// connection.
bool WebSocketConnection::_read_frame() {
    // Bytes leave in_ only when the whole frame is there. Each early return for missing bytes
    // therefore starts again at the frame's first byte next time.
    if (in_.size() < 2) return false;
    const auto b0 = static_cast<unsigned char>(in_[0]);
    const auto b1 = static_cast<unsigned char>(in_[1]);
    const bool fin = (b0 & 0x80) != 0;
    const int opcode = b0 & 0x0F;
    // These bits belong to extensions, and the upgrade is refused when the server names one.
    if ((b0 & 0x70) != 0) {
        _fail_connection(1002, QStringLiteral("a frame with reserved bits set"));
        return false;
    }
    // Masking is for the client's direction; a server frame with the mask bit breaks the protocol.
    if ((b1 & 0x80) != 0) {
        _fail_connection(1002, QStringLiteral("a masked frame from the server"));
        return false;
    }
    quint64 length = b1 & 0x7F;
    qsizetype at = 2;
    // Seven bits hold lengths up to 125; 126 announces a 16-bit length and 127 a 64-bit one, high
    // byte first. With 126, the bytes 0x01 0x2C give 300 and the payload starts at offset 4.
    if (length == 126) {
        if (in_.size() < 4) return false;
        length =
            (quint64(static_cast<unsigned char>(in_[2])) << 8) | static_cast<unsigned char>(in_[3]);
        at = 4;
    } else if (length == 127) {
        if (in_.size() < 10) return false;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(in_[i]);
        at = 10;
    }
    const bool control = (opcode & 0x8) != 0;
    // Control frames must fit in one frame of at most 125 bytes, so they are exempt from the
    // message limit below.
    if (control && (!fin || length > 125)) {
        _fail_connection(1002, QStringLiteral("a fragmented or long control frame"));
        return false;
    }
    // Refused before its payload is buffered: a runaway length never fills memory.
    if (!control && length > quint64(max_message_bytes_ - message_.size())) {
        // The fragments gathered so far count too: with a limit of 1000 and 900 bytes in message_,
        // a continuation of 100 bytes passes and one of 101 ends the connection.
        _fail_connection(1009, QStringLiteral("a message of more than %1 bytes from the server")
                                   .arg(max_message_bytes_));
        return false;
    }
    // Compared by subtraction, so a large length is not added to the offset before it is known to
    // fit.
    if (quint64(in_.size() - at) < length) return false;
    QByteArray payload = in_.mid(at, static_cast<qsizetype>(length));
    in_.remove(0, at + static_cast<qsizetype>(length));
    _on_frame(opcode, fin, std::move(payload));
    // A signal handler may have closed or aborted the connection meanwhile, so the state is looked
    // at again before the next frame.
    return (state_ == State::Open || state_ == State::Closing) && failure_.isEmpty();
}

void WebSocketConnection::_on_frame(int opcode, bool fin, QByteArray payload) {
    switch (opcode) {
        case PING:
            // The answer carries the same payload. After a close frame nothing more may be sent,
            // so a ping is then left unanswered.
            if (!close_sent_) _send_frame(PONG, payload);
            return;
        case PONG:
            emit pong_received(payload);
            return;
        case CLOSE:
            _on_close_frame(payload);
            return;
        case TEXT:
        case BINARY:
            // 0 means that no message is in progress; it cannot be mistaken for TEXT or BINARY.
            // Control frames return above without touching this, so they may come between the
            // fragments of a message.
            if (message_opcode_ != 0) {
                _fail_connection(1002, QStringLiteral("a new message inside a fragmented one"));
                return;
            }
            // Continuation frames do not repeat the type, so it is kept until the final fragment.
            message_opcode_ = opcode;
            message_ = std::move(payload);
            break;
        case CONTINUATION:
            if (message_opcode_ == 0) {
                _fail_connection(1002, QStringLiteral("a continuation of no message"));
                return;
            }
            message_.append(payload);
            break;
        default:
            _fail_connection(1002, QStringLiteral("a frame of unknown opcode %1").arg(opcode));
            return;
    }
    if (!fin) return;
    const int kind = message_opcode_;
    // Moved to locals and reset before any signal, so the next message starts clean whatever the
    // handler does.
    QByteArray message = std::move(message_);
    message_.clear();
    message_opcode_ = 0;
    if (state_ != State::Open) return;  // closing: what follows our close frame is not read
    if (kind == TEXT) {
        // Checked on the joined message because a fragment may end inside a character: 0xC3 and
        // 0xA9 are invalid alone but form one letter together.
        if (!valid_utf8(message)) {
            _fail_connection(1007, QStringLiteral("a text message that is not UTF-8"));
            return;
        }
        emit text_received(message);
    } else {
        emit binary_received(message);
    }
}

void WebSocketConnection::_on_close_frame(const QByteArray& payload) {
    // A close frame has either no payload or a code of two bytes with an optional reason.
    if (payload.size() == 1) {
        _fail_connection(1002, QStringLiteral("a close frame of one byte"));
        return;
    }
    close_received_ = true;
    // 1005 stands for "no code given" and is replaced when the payload has one: 0x03 0xE8 gives
    // 1000.
    close_code_ = 1005;
    if (payload.size() >= 2) {
        close_code_ =
            (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
        const QByteArray reason = payload.mid(2);
        close_reason_ = QString::fromUtf8(reason);
    }
    // If this side closed first, the frame is the server's answer and gets no second reply.
    if (!close_sent_) {
        // The answer echoes the code, as the server may wait for it before it lets go.
        _send_frame(CLOSE, payload.left(2));
        close_sent_ = true;
    }
    state_ = State::Closing;
    // Restarts the wait, now for the TCP connection to end; _finish() runs on whichever comes
    // first, the disconnect or the timeout.
    close_timer_.start(CLOSE_WAIT_MS);
    emit close_frame_arrived(close_code_, close_reason_);
    // The handler just called may have aborted the connection, which clears socket_. Disconnecting
    // lets the close frame already written go out first.
    if (socket_) socket_->disconnectFromHost();
}

void WebSocketConnection::send_text(const QByteArray& utf8) {
    // Outside the open state the data is dropped without a signal, so callers have to wait for
    // opened(). The text is sent as it is, with no UTF-8 check.
    if (state_ == State::Open && !close_sent_) _send_frame(TEXT, utf8);
}

void WebSocketConnection::send_binary(const QByteArray& data) {
    if (state_ == State::Open && !close_sent_) _send_frame(BINARY, data);
}

void WebSocketConnection::ping(const QByteArray& payload) {
    // Longer payloads are cut to the 125 bytes a control frame may hold.
    if (state_ == State::Open && !close_sent_) _send_frame(PING, payload.left(125));
}

void WebSocketConnection::close(int code, const QByteArray& reason) {
    // Before the upgrade is done there is nobody to send a close frame to, so the call does
    // nothing then; abort() ends an attempt that is still connecting.
    if (state_ != State::Open) return;
    QByteArray payload;
    payload.append(static_cast<char>((code >> 8) & 0xFF));
    payload.append(static_cast<char>(code & 0xFF));
    // 123 bytes of reason plus the two of the code make the 125 allowed. The cut counts bytes, not
    // characters.
    payload.append(reason.left(123));
    _send_frame(CLOSE, payload);
    close_sent_ = true;
    state_ = State::Closing;
    // Written now: the owner may delete this connection before its event loop runs again.
    if (socket_) socket_->flush();
    // closed() follows when the server lets go, or after this time if it does not.
    close_timer_.start(CLOSE_WAIT_MS);
}

void WebSocketConnection::abort() {
    // Neither failed() nor closed() is emitted: the signals are disconnected before the socket is
    // dropped.
    _release_socket();
    state_ = State::Closed;
}

// Every client frame is masked with a fresh key (a proxy on the way must not see our bytes as
// its own protocol).
void WebSocketConnection::_send_frame(int opcode, const QByteArray& payload) {
    if (!socket_) return;
    QByteArray frame;
    // 0x80 marks the final fragment, so each outgoing message is a single frame; for text the byte
    // is 0x81.
    frame.append(static_cast<char>(0x80 | opcode));
    const auto n = static_cast<quint64>(payload.size());
    // The shortest of the three length forms is used, with 0x80 as the mask bit: 5 bytes give
    // 0x85, and 300 bytes give 0xFE 0x01 0x2C.
    if (n < 126) {
        frame.append(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        frame.append(static_cast<char>(0x80 | 126));
        frame.append(static_cast<char>((n >> 8) & 0xFF));
        frame.append(static_cast<char>(n & 0xFF));
    } else {
        frame.append(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((n >> shift) & 0xFF));
    }
    const QByteArray mask = random_bytes(4);
    // The key travels in the frame ahead of the payload, so the server can undo the masking with
    // the same XOR.
    frame.append(mask);
    const qsizetype start = frame.size();
    frame.append(payload);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame[start + i] = frame[start + i] ^ mask[i % 4];
    socket_->write(frame);
}

void WebSocketConnection::_fail_upgrade(QAbstractSocket::SocketError error, const QString& text) {
    // Does nothing once the attempt is over, for example when abort() came before a failure queued
    // by open().
    if (state_ != State::Connecting) return;
    error_ = error;
    error_string_ = text;
    state_ = State::Closed;
    // The details are stored and the socket is gone before failed() is emitted, so a handler can
    // read the error or call open() again.
    _release_socket();
    emit failed();
}

// Ends an open connection this side can no longer read: a close frame with the reason's code,
// then the TCP connection.
void WebSocketConnection::_fail_connection(int close_code, const QString& why) {
    if (state_ != State::Open && state_ != State::Closing) return;
    // A non-empty reason stops the read loop, so the bytes still in in_ are not taken for frames.
    failure_ = why;
    if (!close_sent_) {
        QByteArray payload;
        payload.append(static_cast<char>((close_code >> 8) & 0xFF));
        payload.append(static_cast<char>(close_code & 0xFF));
        _send_frame(CLOSE, payload);
        close_sent_ = true;
    }
    state_ = State::Closing;
    // Started before the disconnect, so a peer that does not let go cannot keep the connection in
    // Closing.
    close_timer_.start(CLOSE_WAIT_MS);
    if (socket_) socket_->disconnectFromHost();
}

void WebSocketConnection::_on_socket_error(QAbstractSocket::SocketError error) {
    if (state_ == State::Connecting) {
        // The error text is read before _fail_upgrade() releases the socket.
        _fail_upgrade(error, socket_ ? socket_->errorString() : QString());
        return;
    }
    // An open connection that breaks (the peer gone, a reset) ends like one that closes.
    if (error == QAbstractSocket::RemoteHostClosedError) return;  // disconnected() follows
    if (state_ == State::Open || state_ == State::Closing) _finish();
}

void WebSocketConnection::_on_socket_disconnected() {
    if (state_ == State::Connecting) {
        _fail_upgrade(QAbstractSocket::RemoteHostClosedError,
                      QStringLiteral("the server closed the connection during the upgrade"));
        return;
    }
    _finish();
}

void WebSocketConnection::_finish() {
    // The timer, a socket error and the disconnect can all lead here. The first one changes the
    // state, so closed() is emitted once for each opened connection.
    if (state_ != State::Open && state_ != State::Closing) return;
    state_ = State::Closed;
    close_timer_.stop();
    _release_socket();
    emit closed();
}

void WebSocketConnection::_release_socket() {
    close_timer_.stop();
    if (QTcpSocket* s = socket_.data()) {
        // Cleared first, then the handlers are detached, because abort() can emit disconnected()
        // and would otherwise re-enter this class. The deletion is deferred since this may run
        // inside one of the socket's own signals.
        socket_ = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

}  // namespace zuxa::azure
