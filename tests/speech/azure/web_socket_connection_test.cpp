// The WebSocket client against a hand-written server on 127.0.0.1 that puts on the wire what a
// real server may: fragments, pings, close frames, refusals, and what no server should send.
#include "speech/azure/web_socket_connection.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace zuxa::azure {
namespace {

using test::wait_until_events;

// Runs a WebSocketConnection against a small scripted server on the test's own thread and compares
// the bytes on the wire with what the client tells through its signals. ScriptedServer collects
// the upgrade head, writes whatever its answer function returns, then decodes the client's frames
// into a list; frame and close_payload build raw bytes for the other direction, broken ones
// included. Seen records the client's signals. A test sets the answer and calls watch before open,
// then waits with wait_until_events for a condition, because neither end moves on without events
// being handled.
QByteArray accept_for(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

// One unmasked server frame.
QByteArray frame(int opcode, const QByteArray& payload, bool fin = true, bool masked = false) {
    QByteArray out;
    out.append(static_cast<char>((fin ? 0x80 : 0) | opcode));
    const auto n = static_cast<quint64>(payload.size());
    const char mask_bit = masked ? char(0x80) : char(0);
    // The shortest length form that fits is used: up to 125 in the second byte itself, 126 as the
    // mark for two length bytes, 127 for eight, high byte first. A payload of 300 (0x012C) gives
    // 126, 0x01, 0x2C, so its header is four bytes long.
    if (n < 126) {
        out.append(static_cast<char>(mask_bit | static_cast<char>(n)));
    } else if (n <= 0xFFFF) {
        out.append(static_cast<char>(mask_bit | 126));
        out.append(static_cast<char>((n >> 8) & 0xFF));
        out.append(static_cast<char>(n & 0xFF));
    } else {
        out.append(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(static_cast<char>((n >> shift) & 0xFF));
    }
    if (masked) out.append(QByteArray(4, '\0'));  // a zero mask leaves the payload as it is
    out.append(payload);
    return out;
}

// The code goes out high byte first, ahead of the reason: 1012 is 0x03F4, so the payload starts
// with 0x03 0xF4. The reason is appended as raw bytes and must already be UTF-8.
QByteArray close_payload(int code, const QByteArray& reason = {}) {
    QByteArray p;
    p.append(static_cast<char>((code >> 8) & 0xFF));
    p.append(static_cast<char>(code & 0xFF));
    return p + reason;
}

// The inverse of close_payload. A payload too short to hold a code gives 1005, the number RFC 6455
// reserves for a close without a status. The casts to unsigned char matter where char is signed:
// 0xF4 would otherwise widen to a negative int and overwrite the high byte in the OR.
int code_of(const QByteArray& close_payload) {
    if (close_payload.size() < 2) return 1005;
    return (static_cast<unsigned char>(close_payload[0]) << 8) |
           static_cast<unsigned char>(close_payload[1]);
}

// One frame as it came off the wire, with the payload already unmasked. Fragments are not joined,
// so fin and opcode are those of the single frame.
struct ClientFrame {
    int opcode = 0;
    bool fin = false;
    bool masked = false;
    QByteArray payload;
};

// The server end: reads the upgrade request, answers it as told, then reads the client's
// frames (unmasking them) and writes what the test gives it.
class ScriptedServer {
  public:
    // The answer to a request with this Sec-WebSocket-Key; default: a proper 101.
    std::function<QByteArray(const QByteArray& key)> answer = [](const QByteArray& key) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               accept_for(key) + "\r\n\r\n";
    };

    // Takes ownership of the given server; without one it makes a plain TCP server. The lambda
    // keeps this, so the object must stay where it was constructed.
    explicit ScriptedServer(QTcpServer* server = nullptr)
        : server_(server ? server : new QTcpServer) {
        // This signal comes once a connection is in the pending queue, which for a QSslServer
        // means after its TLS handshake. The loop empties the queue, as one signal may find more
        // than one connection waiting.
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* s = server_->nextPendingConnection()) _take(s);
        });
        // No port is given, so the system picks a free one and url() reads it back. A server
        // handed in already listening is left as it is.
        if (!server_->isListening()) server_->listen(QHostAddress::LocalHost);
    }

    QUrl url(const QString& scheme = QStringLiteral("ws")) const {
        return QUrl(scheme + QStringLiteral("://127.0.0.1:") +
                    QString::number(server_->serverPort()) +
                    QStringLiteral("/speech/v1?language=de-DE&format=simple"));
    }
    QTcpServer* server() const { return server_.get(); }

    // The bytes go out untouched, so one call can carry several frames or only part of one. Before
    // a client has connected, or after its socket is deleted, the call does nothing.
    void write(const QByteArray& bytes) {
        if (socket_) {
            socket_->write(bytes);
            socket_->flush();
        }
    }
    // Ends the TCP connection without sending a close frame; a test that wants one writes it
    // itself.
    void disconnect() {
        if (socket_) socket_->disconnectFromHost();
    }

    // The whole upgrade head up to and including its blank line; empty until all of it has
    // arrived.
    QByteArray request;
    // Means that a complete request head was read, not that the upgrade was granted: it is set
    // before the answer is chosen, so it is true after a refusal too.
    bool upgraded = false;
    bool client_gone = false;
    std::vector<ClientFrame> frames;

    // The pointer leads into the frames vector, so it holds only until the next frame is stored;
    // the tests call this again after each wait. Null means that no such frame has come yet.
    const ClientFrame* first(int opcode) const {
        for (const ClientFrame& f : frames)
            if (f.opcode == opcode) return &f;
        return nullptr;
    }
    // Names are compared without regard to case and the first match wins. Only the first colon
    // splits the line, so a Host value keeps its port, and trimming removes the carriage return
    // left by splitting at the line feed. A missing header and an empty one both give an empty
    // result.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : request.split('\n')) {
            const auto colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

  private:
    void _take(QTcpSocket* s) {
        socket_ = s;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { _read(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this] { client_gone = true; });
        // Bytes that arrived before readyRead was connected would not be signalled again, so they
        // are read here.
        if (s->bytesAvailable() > 0) _read(s);
    }

    // TCP keeps no frame borders: one call may bring half a frame or several. Everything is
    // therefore collected in in_, and each early return leaves the incomplete rest there for the
    // next call to parse again from its start.
    void _read(QTcpSocket* s) {
        in_.append(s->readAll());
        if (!upgraded) {
            const auto end = in_.indexOf("\r\n\r\n");
            if (end < 0) return;
            // The request must be stored before the answer is asked for, because header() looks up
            // the key in it. Bytes after the blank line stay in in_ and are parsed as frames
            // below.
            request = in_.left(end + 4);
            in_.remove(0, end + 4);
            upgraded = true;
            s->write(answer(header("Sec-WebSocket-Key")));
            s->flush();
        }
        while (in_.size() >= 2) {
            const auto b0 = static_cast<unsigned char>(in_[0]);
            const auto b1 = static_cast<unsigned char>(in_[1]);
            quint64 n = b1 & 0x7F;
            qsizetype at = 2;
            // Decodes the three length forms and moves at to the first byte after the length: 2, 4
            // or 10. Each longer form first checks that its length bytes are there.
            if (n == 126) {
                if (in_.size() < 4) return;
                n = (quint64(static_cast<unsigned char>(in_[2])) << 8) |
                    static_cast<unsigned char>(in_[3]);
                at = 4;
            } else if (n == 127) {
                if (in_.size() < 10) return;
                n = 0;
                for (int i = 2; i < 10; ++i) n = (n << 8) | static_cast<unsigned char>(in_[i]);
                at = 10;
            }
            const bool masked = (b1 & 0x80) != 0;
            // Size of the complete frame with header, mask and payload. For a masked payload of
            // 300 bytes it is 4 + 4 + 300 = 308; nothing is taken from the buffer until that many
            // bytes are in.
            const qsizetype need = at + (masked ? 4 : 0) + static_cast<qsizetype>(n);
            if (in_.size() < need) return;
            ClientFrame f{b0 & 0x0F, (b0 & 0x80) != 0, masked, {}};
            // An unmasked frame gets a zero mask, so the same XOR loop serves both kinds and
            // leaves its payload unchanged. Whether the client really masked is kept in the masked
            // field for the tests to check.
            const QByteArray mask = masked ? in_.mid(at, 4) : QByteArray(4, '\0');
            f.payload = in_.mid(at + (masked ? 4 : 0), static_cast<qsizetype>(n));
            for (qsizetype i = 0; i < f.payload.size(); ++i)
                f.payload[i] = f.payload[i] ^ mask[i % 4];
            in_.remove(0, need);
            frames.push_back(f);
        }
    }

    std::unique_ptr<QTcpServer> server_;
    // Turns null when Qt deletes the socket, which is what the checks in write and disconnect rely
    // on. A later connection replaces the earlier one here.
    QPointer<QTcpSocket> socket_;
    QByteArray in_;
};

// What the client told, in order.
struct Seen {
    bool opened = false;
    bool failed = false;
    bool closed = false;
    std::vector<QByteArray> texts;
    std::vector<QByteArray> binaries;
    std::vector<QByteArray> pongs;
    // Stays 0 until a close frame is told, which is no valid close code.
    int close_frame_code = 0;
    int ends = 0;  // failed plus closed: must never be more than one

    void watch(WebSocketConnection& c) {
        QObject::connect(&c, &WebSocketConnection::opened, [this] { opened = true; });
        // Both endings feed one counter besides their flags, since a flag alone would not show the
        // same signal coming twice.
        QObject::connect(&c, &WebSocketConnection::failed, [this] {
            failed = true;
            ++ends;
        });
        QObject::connect(&c, &WebSocketConnection::closed, [this] {
            closed = true;
            ++ends;
        });
        QObject::connect(&c, &WebSocketConnection::text_received,
                         [this](const QByteArray& m) { texts.push_back(m); });
        QObject::connect(&c, &WebSocketConnection::binary_received,
                         [this](const QByteArray& m) { binaries.push_back(m); });
        QObject::connect(&c, &WebSocketConnection::pong_received,
                         [this](const QByteArray& m) { pongs.push_back(m); });
        QObject::connect(&c, &WebSocketConnection::close_frame_arrived,
                         [this](int code, const QString&) { close_frame_code = code; });
    }
};

class WebSocketConnectionTest : public ::testing::Test {
  protected:
    // Opens with the two headers the speech service uses and waits for either outcome, so that a
    // refused upgrade shows its error text at once instead of running into the time limit. A small
    // max_message_bytes lets a test reach the size bound with little data.
    void open_and_wait(qint64 max_message_bytes = WebSocketConnection::DEFAULT_MAX_MESSAGE_BYTES) {
        connection = std::make_unique<WebSocketConnection>(max_message_bytes);
        seen.watch(*connection);
        connection->open(server.url(), {{"Ocp-Apim-Subscription-Key", "key-1234"},
                                        {"X-ConnectionId", "0123456789ABCDEF0123456789ABCDEF"}});
        ASSERT_TRUE(wait_until_events([&] { return seen.opened || seen.failed; }));
        ASSERT_TRUE(seen.opened) << connection->error_string().toStdString();
    }

    // Declared before the connection and so destroyed after it: the server is still there while
    // the client is torn down.
    ScriptedServer server;
    std::unique_ptr<WebSocketConnection> connection;
    Seen seen;
};

TEST_F(WebSocketConnectionTest, TheUpgradeCarriesTheHandshakeAndTheCallersHeaders) {
    open_and_wait();
    EXPECT_TRUE(
        server.request.startsWith("GET /speech/v1?language=de-DE&format=simple HTTP/1.1\r\n"))
        << server.request.toStdString();
    EXPECT_EQ(server.header("Host"),
              "127.0.0.1:" + QByteArray::number(server.server()->serverPort()));
    EXPECT_EQ(server.header("Upgrade").toLower(), "websocket");
    EXPECT_EQ(server.header("Connection").toLower(), "upgrade");
    EXPECT_EQ(server.header("Sec-WebSocket-Version"), "13");
    // The key is 16 bytes in base64, so the decoded length is checked; its value differs from one
    // connection to the next.
    EXPECT_EQ(QByteArray::fromBase64(server.header("Sec-WebSocket-Key")).size(), 16);
    EXPECT_EQ(server.header("Ocp-Apim-Subscription-Key"), "key-1234");
    EXPECT_EQ(server.header("X-ConnectionId"), "0123456789ABCDEF0123456789ABCDEF");
}

// All three length forms, each masked, and the payload the server unmasks is what was sent.
TEST_F(WebSocketConnectionTest, ClientFramesAreMaskedInEveryLengthForm) {
    open_and_wait();
    const QByteArray small = "Path: speech.config\r\n\r\n{}";
    // With the 25 bytes of small, the sizes 300 and 70000 cover all three length forms: 70000 is
    // above 65535 and needs the eight-byte one.
    QByteArray medium(300, 'm');
    QByteArray large(70000, '\0');
    // The step 7 is odd, so the pattern runs through all 256 byte values, and bytes that are lost,
    // shifted or wrongly unmasked show up in the comparison.
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
    connection->send_text(small);
    connection->send_binary(medium);
    connection->send_binary(large);
    ASSERT_TRUE(wait_until_events([&] { return server.frames.size() >= 3; }));
    const std::vector<std::pair<int, QByteArray>> want = {{1, small}, {2, medium}, {2, large}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(server.frames[i].masked) << i;
        EXPECT_TRUE(server.frames[i].fin) << i;
        EXPECT_EQ(server.frames[i].opcode, want[i].first) << i;
        EXPECT_EQ(server.frames[i].payload, want[i].second) << i;
    }
}

// The service may split a message; a ping may come between its pieces and is answered at once.
TEST_F(WebSocketConnectionTest, AFragmentedMessageArrivesWholeAndAPingBetweenIsAnswered) {
    open_and_wait();
    const QByteArray part3(200, 'c');  // a 16-bit length among the pieces
    // Everything goes out in one write, so the client also has to split frames that arrive
    // together. Only the last piece of the text has fin set, and the pieces after the first carry
    // opcode 0.
    server.write(frame(0x1, "Path: speech.phrase\r\n\r\n", false) + frame(0x9, "are you there") +
                 frame(0x0, "{\"Display", false) + frame(0x0, part3, true) + frame(0x2, "after"));
    // The binary message was written last, so once it has arrived the text must be complete and
    // needs no wait of its own. The pong travels the other way and is waited for separately.
    ASSERT_TRUE(wait_until_events([&] { return !seen.binaries.empty(); }));
    ASSERT_EQ(seen.texts.size(), 1u);
    EXPECT_EQ(seen.texts[0], "Path: speech.phrase\r\n\r\n{\"Display" + part3);
    EXPECT_EQ(seen.binaries[0], "after");
    ASSERT_TRUE(wait_until_events([&] { return server.first(0xA) != nullptr; }));
    EXPECT_EQ(server.first(0xA)->payload, "are you there");
    EXPECT_TRUE(server.first(0xA)->masked);
}

TEST_F(WebSocketConnectionTest, APingOfOursIsToldWhenItsPongComes) {
    open_and_wait();
    connection->ping("p1");
    ASSERT_TRUE(wait_until_events([&] { return server.first(0x9) != nullptr; }));
    EXPECT_EQ(server.first(0x9)->payload, "p1");
    // ScriptedServer does not answer pings by itself, so the test writes the pong, with the same
    // payload as the ping.
    server.write(frame(0xA, "p1"));
    ASSERT_TRUE(wait_until_events([&] { return !seen.pongs.empty(); }));
    EXPECT_EQ(seen.pongs[0], "p1");
}

// The server's close: its code and reason are kept, the code is echoed, and only then is the
// connection over.
TEST_F(WebSocketConnectionTest, TheServersCloseIsEchoedAndItsCodeAndReasonKept) {
    open_and_wait();
    // The two bytes at the end are the UTF-8 form of U+00E4, which shows that the reason is
    // decoded as UTF-8 and not byte by byte.
    server.write(frame(0x8, close_payload(1012, "service restart \xc3\xa4")));
    ASSERT_TRUE(wait_until_events([&] { return seen.closed; }));
    EXPECT_EQ(seen.close_frame_code, 1012);
    EXPECT_TRUE(connection->close_frame_received());
    EXPECT_EQ(connection->close_code(), 1012);
    EXPECT_EQ(connection->close_reason(), QStringLiteral("service restart \u00e4"));
    EXPECT_TRUE(connection->failure().isEmpty());
    // There is no wait here on purpose: when closed is told, the server must already have read the
    // echo.
    ASSERT_NE(server.first(0x8), nullptr);
    EXPECT_EQ(code_of(server.first(0x8)->payload), 1012);
    EXPECT_EQ(seen.ends, 1);
}

TEST_F(WebSocketConnectionTest, AConnectionThatJustEndsHasNoCloseFrame) {
    open_and_wait();
    // After a successful upgrade, a plain end of the TCP connection is told as closed and not as
    // failed.
    server.disconnect();
    ASSERT_TRUE(wait_until_events([&] { return seen.closed; }));
    EXPECT_FALSE(connection->close_frame_received());
    EXPECT_EQ(seen.ends, 1);
}

TEST_F(WebSocketConnectionTest, OurCloseSendsCodeAndReasonAndEndsWhenTheServerAnswers) {
    open_and_wait();
    connection->close(1000, "bye");
    ASSERT_TRUE(wait_until_events([&] { return server.first(0x8) != nullptr; }));
    EXPECT_EQ(code_of(server.first(0x8)->payload), 1000);
    EXPECT_EQ(server.first(0x8)->payload.mid(2), "bye");
    connection->send_text("after the close");  // not sent: the close was the last frame
    server.write(frame(0x8, close_payload(1000)));
    ASSERT_TRUE(wait_until_events([&] { return seen.closed; }));
    // Checked only after the connection has ended, so a text sent after the close would have had
    // time to reach the server and be counted.
    EXPECT_EQ(server.frames.size(), 1u);
    EXPECT_EQ(seen.ends, 1);
}

// What this side refuses to read: the connection ends with the code RFC 6455 names for it, and
// nothing of the frame is delivered.
struct BadFrameCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    QByteArray bytes;
    int close_code;
};

class BadFrameTest : public WebSocketConnectionTest,
                     public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrameTest, EndsTheConnectionWithItsCode) {
    // The bound of 1000 is what makes the size cases fail: 1001 bytes in one frame, or 600 + 600 =
    // 1200 in two fragments that would each pass alone.
    open_and_wait(1000);
    server.write(GetParam().bytes);
    ASSERT_TRUE(wait_until_events([&] { return seen.closed; }));
    EXPECT_TRUE(seen.texts.empty());
    EXPECT_TRUE(seen.binaries.empty());
    EXPECT_FALSE(connection->failure().isEmpty());
    ASSERT_TRUE(wait_until_events([&] { return server.first(0x8) != nullptr; }));
    EXPECT_EQ(code_of(server.first(0x8)->payload), GetParam().close_code);
    EXPECT_EQ(seen.ends, 1);
}

// The reserved-bit case is written by hand: 0xC1 is fin (0x80), a reserved bit (0x40) and opcode
// 1, followed by the length 2 and "hi". The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so
// that text must be refused.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(
        // Only the header of the big frame is sent: it is refused before its payload comes.
        BadFrameCase{"OneMessageTooBig", frame(0x1, QByteArray(1001, 'x')).left(4), 1009},
        BadFrameCase{"FragmentsTooBigTogether",
                     frame(0x2, QByteArray(600, 'x'), false) + frame(0x0, QByteArray(600, 'y')),
                     1009},
        BadFrameCase{"MaskedByTheServer", frame(0x1, "hello", true, true), 1002},
        BadFrameCase{"ReservedBitSet", QByteArray("\xC1\x02hi", 4), 1002},
        BadFrameCase{"ContinuationOfNothing", frame(0x0, "lost"), 1002},
        BadFrameCase{"NewMessageInsideAFragmentedOne",
                     frame(0x1, "first", false) + frame(0x1, "second"), 1002},
        BadFrameCase{"FragmentedPing", frame(0x9, "p", false), 1002},
        BadFrameCase{"UnknownOpcode", frame(0x3, "?"), 1002},
        BadFrameCase{"TextNotUtf8", frame(0x1, QByteArray("\xff\xfe", 2)), 1007}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers to the upgrade that are no upgrade: the connection fails, and a refusal's status,
// reason and head stay readable (the head carries Retry-After).
struct RefusalCase {
    const char* name;
    std::function<QByteArray(const QByteArray& key)> answer;
    // 0 stands for an answer that is no HTTP refusal; a 101 with wrong headers counts as one of
    // these and reports neither status nor reason.
    int http_status;
    const char* reason;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, TheUpgradeFails) {
    ScriptedServer server;
    // Set before open, because the server calls it as soon as the request head is complete.
    server.answer = GetParam().answer;
    WebSocketConnection connection;
    Seen seen;
    seen.watch(connection);
    connection.open(server.url(), {});
    ASSERT_TRUE(wait_until_events([&] { return seen.opened || seen.failed; }));
    EXPECT_TRUE(seen.failed);
    EXPECT_FALSE(seen.opened);
    EXPECT_EQ(connection.http_status(), GetParam().http_status);
    EXPECT_EQ(connection.http_reason().toStdString(), GetParam().reason);
    EXPECT_FALSE(connection.error_string().isEmpty());
    if (GetParam().http_status == 429) {
        EXPECT_TRUE(connection.response_head().contains("Retry-After: 7\r\n"));
    }
    EXPECT_EQ(seen.ends, 1);
}

// A 101 answer with a chosen accept value. Each line in extra must bring its own line break, as
// the last one added here is the blank line that ends the head.
QByteArray upgrade_with(const QByteArray& accept, const QByteArray& extra = {}) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n" + extra + "\r\n";
}

// WrongAccept sends a well-formed hash, but of another key, so the client has to compare the value
// and not just find the header. The NoHttp answer still ends in a blank line, so it is refused for
// its content and not for being incomplete.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefusalTest,
    ::testing::Values(
        RefusalCase{"Unauthorized401",
                    [](const QByteArray&) {
                        return QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
                    },
                    401, "Unauthorized"},
        RefusalCase{"TooManyRequests429",
                    [](const QByteArray&) {
                        return QByteArray(
                            "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 7\r\n"
                            "Content-Length: 0\r\n\r\n");
                    },
                    429, "Too Many Requests"},
        RefusalCase{"WrongAccept",
                    [](const QByteArray& key) { return upgrade_with(accept_for(key + "x")); }, 0,
                    ""},
        RefusalCase{"NoAccept",
                    [](const QByteArray&) {
                        return QByteArray(
                            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\n\r\n");
                    },
                    0, ""},
        RefusalCase{"AnExtensionNotAskedFor",
                    [](const QByteArray& key) {
                        // The accept value is right here, which leaves the extension as the only
                        // reason to fail.
                        return upgrade_with(accept_for(key),
                                            "Sec-WebSocket-Extensions: permessage-deflate\r\n");
                    },
                    0, ""},
        RefusalCase{"NoHttp", [](const QByteArray&) { return QByteArray("SSH-2.0-x\r\n\r\n"); }, 0,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebSocketConnectionOpen, AServerGoneBeforeItAnswersFailsTheUpgrade) {
    ScriptedServer server;
    server.answer = [&](const QByteArray&) {
        // Runs while the server is handling the request, so the client has sent its whole head but
        // gets no byte of an answer before the connection ends.
        server.disconnect();
        return QByteArray();
    };
    WebSocketConnection connection;
    Seen seen;
    seen.watch(connection);
    connection.open(server.url(), {});
    ASSERT_TRUE(wait_until_events([&] { return seen.failed; }));
    EXPECT_EQ(connection.error(), QAbstractSocket::RemoteHostClosedError);
    EXPECT_EQ(seen.ends, 1);
}

// A key pasted with its line break must not add header lines of its own to the request.
TEST(WebSocketConnectionOpen, AHeaderValueWithALineBreakIsNeverSent) {
    ScriptedServer server;
    WebSocketConnection connection;
    Seen seen;
    seen.watch(connection);
    connection.open(server.url(), {{"Ocp-Apim-Subscription-Key", "abcd\r\nX-Injected: 1"}});
    ASSERT_TRUE(wait_until_events([&] { return seen.failed; }));
    EXPECT_FALSE(server.request.contains("X-Injected"));
    // Stronger than the check before it: no complete request head reached the server at all, so
    // the value was not merely cut at the line break.
    EXPECT_FALSE(server.upgraded);
}

// TLS with a certificate made for the test: refused while nobody trusts it (the checks stay
// on), accepted once its issuer is trusted.
class TlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString key = QString::fromStdString(dir.file("key.pem"));
        const QString cert = QString::fromStdString(dir.file("cert.pem"));
        QProcess openssl;
        // Makes a self-signed certificate with the openssl command, which must be on the path. The
        // -nodes option leaves the key without a passphrase so that QSslKey can read it, and the
        // subjectAltName must match the address in url(), or the host check would fail even with
        // the issuer trusted.
        openssl.start(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
             QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=IP:127.0.0.1")});
        ASSERT_TRUE(openssl.waitForFinished(60000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        QFile key_file(key), cert_file(cert);
        ASSERT_TRUE(key_file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(cert_file.open(QIODevice::ReadOnly));
        certificate = QSslCertificate(cert_file.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Rsa));
        auto* tls_server = new QSslServer;
        tls_server->setSslConfiguration(config);
        // The TLS configuration is set before this line because the ScriptedServer constructor
        // starts listening. It also takes ownership of tls_server.
        server = std::make_unique<ScriptedServer>(tls_server);
        saved = QSslConfiguration::defaultConfiguration();
    }
    // The default configuration belongs to the whole process, so a test that adds its certificate
    // there must not leave that trust to later tests.
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }

    test::TempDir dir;
    QSslCertificate certificate;
    std::unique_ptr<ScriptedServer> server;
    QSslConfiguration saved;
};

TEST_F(TlsTest, AnUntrustedCertificateFailsTheUpgrade) {
    // Without a TLS backend the connection would fail too, but for another reason than the
    // certificate.
    ASSERT_TRUE(QSslSocket::supportsSsl());
    WebSocketConnection connection;
    Seen seen;
    seen.watch(connection);
    connection.open(server->url(QStringLiteral("wss")), {});
    ASSERT_TRUE(wait_until_events([&] { return seen.failed || seen.opened; }));
    EXPECT_TRUE(seen.failed);
    EXPECT_EQ(connection.error(), QAbstractSocket::SslHandshakeFailedError);
    // The handshake fails before the request goes out, so the server never sees the upgrade head
    // or the headers in it.
    EXPECT_FALSE(server->upgraded);
}

TEST_F(TlsTest, ATrustedCertificateCarriesMessagesBothWays) {
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // The certificate is self-signed and thus its own issuer, so adding it as a CA is enough to
    // complete the chain. The default has to be changed before the connection is opened.
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    WebSocketConnection connection;
    Seen seen;
    seen.watch(connection);
    connection.open(server->url(QStringLiteral("wss")), {{"X-ConnectionId", "abc"}});
    ASSERT_TRUE(wait_until_events([&] { return seen.failed || seen.opened; }));
    ASSERT_TRUE(seen.opened) << connection.error_string().toStdString();
    EXPECT_EQ(server->header("X-ConnectionId"), "abc");
    connection.send_text("over tls");
    server->write(frame(0x1, "back"));
    // The two messages cross each other in no fixed order, so the wait covers both directions.
    ASSERT_TRUE(wait_until_events([&] { return !seen.texts.empty() && !server->frames.empty(); }));
    EXPECT_EQ(seen.texts[0], "back");
    EXPECT_EQ(server->frames[0].payload, "over tls");
}

}  // namespace
}  // namespace zuxa::azure
