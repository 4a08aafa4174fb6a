/*
 * Drives RecognitionProtocol without a socket: a test feeds it connection events, audio and
 * service frames, then inspects the Outcome that comes back, with its frames to send, results and
 * flags. Request ids come from a counter, so a test can name the turn it expects. Audio is
 * measured in bytes and the service's offsets in ticks, and the two meet where the end of a phrase
 * decides which audio is still kept for replay. Most tests call connected first, because that
 * opens the turn whose id the service frames must carry.
 */
#include "speech/azure/recognition_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "speech/azure/speech_message.h"

namespace zuxa::azure {
namespace {

using speech::CancellationErrorCode;

constexpr std::int64_t SECOND = 32000;  // bytes of 16 kHz 16-bit mono
// Offset and Duration in the service's JSON count 100-nanosecond ticks, so half a second is
// 5,000,000 ticks there but 16,000 bytes of audio.
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;

// Pads the number with zeros to 32 characters, the length of a UUID without dashes: id(2) is 31
// zeros and a 2.
std::string id(int n) {
    std::string s = std::to_string(n);
    return std::string(32 - s.size(), '0') + s;
}

// The counter sits behind a shared_ptr so that copies of the id lambda go on with one count; a
// plain captured int would restart in each copy. The first id handed out is id(1), the next id(2).
// Frames carry at most 8192 bytes of audio, and the replay limit of 30 s is far above what the
// tests using this helper add, so nothing is dropped for size.
RecognitionProtocol make_protocol() {
    auto counter = std::make_shared<int>(0);
    return RecognitionProtocol(
        8192, 30 * SECOND, [counter] { return id(++*counter); },
        [] { return std::string("2026-01-02T03:04:05.678Z"); });
}

// The request id and whether it opens a turn (the WAV header), for each binary frame.
struct SentAudio {
    std::string request_id;
    bool wav_header = false;
    // Counts what follows the frame's own headers. In the frame that opens a turn this is the WAV
    // header and not sound, so the tests sum audio from the second frame on.
    std::size_t body_bytes = 0;
};

// Keeps the order of sending and leaves text frames out, so index 0 is the WAV header whenever the
// outcome opens a turn.
std::vector<SentAudio> audio_frames(const RecognitionProtocol::Outcome& out) {
    std::vector<SentAudio> frames;
    for (const auto& f : out.send) {
        if (!f.binary) continue;
        const auto m = SpeechMessage::parse_binary(f.data);
        if (!m) {
            // ADD_FAILURE marks the test as failed and carries on; the ASSERT macros return
            // without a value and would not compile in a function that returns a vector.
            ADD_FAILURE() << "unreadable binary frame";
            continue;
        }
        frames.push_back(
            {m->request_id(), m->header("content-type") == "audio/x-wav", m->body.size()});
    }
    return frames;
}

// Builds the JSON by hand and does not escape the text, so callers must pass text without quotes
// or backslashes. An empty text leaves DisplayText out altogether, as the NoMatch and error rows
// need.
std::string phrase_body(const std::string& status, const std::string& text, double from_s,
                        double to_s) {
    // The cast truncates, which costs nothing for the quarter seconds used here: 0.25 s gives
    // exactly 2,500,000.
    const auto offset = static_cast<std::int64_t>(from_s * TICKS_PER_SECOND);
    const auto duration = static_cast<std::int64_t>((to_s - from_s) * TICKS_PER_SECOND);
    std::string body = R"({"RecognitionStatus":")" + status + R"(","Offset":)" +
                       std::to_string(offset) + R"(,"Duration":)" + std::to_string(duration);
    if (!text.empty()) body += R"(,"DisplayText":")" + text + "\"";
    return body + "}";
}

// The default id is that of the first turn. After a reconnection or a turn.end the caller has to
// pass the new one, or the protocol ignores the phrase as belonging to an earlier turn.
std::string frame(const std::string& path, const std::string& body,
                  const std::string& request_id = id(1)) {
    return "Path: " + path + "\r\nX-RequestId: " + request_id +
           "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" + body;
}

struct FrameCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and hold no
    // spaces or punctuation.
    const char* name;
    std::string frame;
    std::vector<std::string> results;
    // Counts frames that could not be read: no headers, or a phrase body that is not JSON. A
    // readable frame that is merely ignored, such as a hypothesis or an old turn's phrase, leaves
    // it at 0.
    int skipped = 0;
    bool turn_started = false;
    bool turn_ended = false;  // and a new turn opens
    std::optional<CancellationErrorCode> cancel;
    std::int64_t kept_from = 0;  // where the audio kept for replay begins afterwards
};

// Values go by position, and a row that stops early keeps the defaults: no cancellation, audio
// kept from byte 0. A phrase ending at 0.5 s moves that mark to 16,000. NoMatch yields no text but
// still moves it, to 24,000 for 0.75 s, while EndOfDictation with the same span leaves it at 0.
const std::vector<FrameCase> FRAME_CASES = {
    {"TurnStart", frame("turn.start", R"({"context":{"serviceTag":"x"}})"), {}, 0, true},
    {"Phrase",
     frame("speech.phrase", phrase_body("Success", "Hello.", 0.0, 0.5)),
     {"Hello."},
     0,
     false,
     false,
     {},
     SECOND / 2},
    {"UpperCasePath",
     frame("SPEECH.PHRASE", phrase_body("Success", "Loud.", 0.0, 0.25)),
     {"Loud."},
     0,
     false,
     false,
     {},
     SECOND / 4},
    {"UpperCaseHeaderNames",
     "PATH: speech.phrase\r\nX-REQUESTID: " + id(1) + "\r\n\r\n" +
         phrase_body("Success", "Shout.", 0.0, 0.25),
     {"Shout."},
     0,
     false,
     false,
     {},
     SECOND / 4},
    {"HeaderLineWithoutColon",
     "Path: speech.phrase\r\nno colon on this line\r\nX-RequestId: " + id(1) + "\r\n\r\n" +
         phrase_body("Success", "Still read.", 0.0, 0.5),
     {"Still read."},
     0,
     false,
     false,
     {},
     SECOND / 2},
    {"HeaderOnlyTurnEndWithoutBlankLine",
     "Path: turn.end\r\nX-RequestId: " + id(1) + "\r\n",
     {},
     0,
     false,
     true},
    {"TurnEnd", "Path: turn.end\r\nX-RequestId: " + id(1) + "\r\n\r\n", {}, 0, false, true},
    {"NoHeadersAtAll", "just some text", {}, 1},
    {"EmptyFrame", "", {}, 1},
    {"PhraseBodyNotJson", frame("speech.phrase", "{not json"), {}, 1},
    {"AnEarlierTurnsPhrase",
     frame("speech.phrase", phrase_body("Success", "Old.", 0.0, 0.5), id(99)),
     {}},
    {"Hypothesis", frame("speech.hypothesis", R"({"Text":"hel","Offset":0,"Duration":100})"), {}},
    {"NoMatchCoversItsAudio",
     frame("speech.phrase", phrase_body("NoMatch", "", 0.0, 0.75)),
     {},
     0,
     false,
     false,
     {},
     3 * SECOND / 4},
    {"EndOfDictationCoversNothing",
     frame("speech.phrase", phrase_body("EndOfDictation", "", 0.0, 0.75)),
     {}},
    {"DetailedFormat",
     frame("speech.phrase", R"({"RecognitionStatus":"Success","Offset":0,"Duration":5000000,)"
                            R"("NBest":[{"Confidence":0.9,"Display":"From the list."}]})"),
     {"From the list."},
     0,
     false,
     false,
     {},
     SECOND / 2},
    {"ErrorStatusCancels",
     frame("speech.phrase", phrase_body("TooManyRequests", "", 0.0, 0.0)),
     {},
     0,
     false,
     false,
     CancellationErrorCode::TooManyRequests},
    {"BadRequestStatusCancels",
     frame("speech.phrase", phrase_body("BadRequest", "", 0.0, 0.0)),
     {},
     0,
     false,
     false,
     CancellationErrorCode::BadRequest},
};

class FrameTableTest : public ::testing::TestWithParam<FrameCase> {};

// Each row gets a fresh protocol with turn id(1) open and one second already added, so a phrase
// ending within that second has audio to cover. Only the outcome of receive_text is inspected;
// what connected and add_audio send is left to other tests.
TEST_P(FrameTableTest, OneFrameAfterASecondOfAudio) {
    const FrameCase& c = GetParam();
    RecognitionProtocol protocol = make_protocol();
    protocol.connected();
    protocol.add_audio(std::string(SECOND, '\x01'));
    const auto out = protocol.receive_text(c.frame);

    std::vector<std::string> texts;
    for (const auto& r : out.results) texts.push_back(r.text);
    EXPECT_EQ(texts, c.results);
    EXPECT_EQ(out.skipped_frames, c.skipped);
    EXPECT_EQ(out.turn_started, c.turn_started);
    EXPECT_EQ(out.turn_ended, c.turn_ended);
    EXPECT_EQ(out.cancel.has_value(), c.cancel.has_value());
    // Guards both dereferences; a mismatch in presence has already failed on the line above.
    if (out.cancel && c.cancel) {
        EXPECT_EQ(out.cancel->error_code, *c.cancel);
    }
    EXPECT_EQ(protocol.kept_from(), c.kept_from);
    const auto frames = audio_frames(out);
    if (c.turn_ended) {
        // A new turn with a new request id replays the audio no phrase covered.
        ASSERT_GE(frames.size(), 2u);
        EXPECT_TRUE(frames[0].wav_header);
        EXPECT_EQ(frames[0].request_id, id(2));
        std::size_t replayed = 0;
        // Starts at 1 to leave out the WAV header, whose bytes would otherwise push the sum above
        // 32,000.
        for (std::size_t i = 1; i < frames.size(); ++i) replayed += frames[i].body_bytes;
        EXPECT_EQ(replayed, static_cast<std::size_t>(SECOND));
        EXPECT_EQ(protocol.request_id(), id(2));
    } else {
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(protocol.request_id(), id(1));
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTableTest, ::testing::ValuesIn(FRAME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecognitionProtocolTest, ConnectionSendsConfigThenATurnWithTheKeptAudio) {
    RecognitionProtocol protocol = make_protocol();
    EXPECT_TRUE(protocol.add_audio(std::string(SECOND / 2, '\x02')).send.empty());  // no socket
    const auto out = protocol.connected();
    ASSERT_FALSE(out.send.empty());
    EXPECT_FALSE(out.send[0].binary);
    const auto config = SpeechMessage::parse_text(out.send[0].data);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->path(), "speech.config");
    // The config message shares its id with the turn that follows, so connecting uses up only one
    // id.
    EXPECT_EQ(config->request_id(), id(1));
    const auto frames = audio_frames(out);
    ASSERT_EQ(frames.size(), 3u);  // header, 8192 + 7808 bytes
    EXPECT_TRUE(frames[0].wav_header);
    EXPECT_EQ(frames[0].request_id, id(1));
    EXPECT_EQ(frames[1].body_bytes, 8192u);
    EXPECT_EQ(frames[2].body_bytes, static_cast<std::size_t>(SECOND / 2 - 8192));
    EXPECT_TRUE(out.audio_started);
}

// Path and request id of every text frame, and "audio" or "wav" for the binary ones.
std::vector<std::string> frame_kinds(const RecognitionProtocol::Outcome& out) {
    std::vector<std::string> kinds;
    for (const auto& f : out.send) {
        if (f.binary) {
            const auto m = SpeechMessage::parse_binary(f.data);
            kinds.push_back(m && m->header("content-type") == "audio/x-wav"
                                ? "wav " + m->request_id()
                                : "audio");
            continue;
        }
        const auto m = SpeechMessage::parse_text(f.data);
        // An unreadable frame gets an entry of its own instead of vanishing, so a comparison with
        // the expected list fails visibly.
        kinds.push_back(m ? m->path() + " " + m->request_id() : "unreadable");
    }
    return kinds;
}

TEST(RecognitionProtocolTest, APhraseListGoesBeforeEveryTurnsAudioUnderItsRequestId) {
    RecognitionProtocol protocol = make_protocol();
    std::vector<std::string> list{"Zuxa", "Dr. Müller \"Doc\" C:\\", "Kubernetes"};
    // The lambda reads list by reference, so later changes to the vector show up when the protocol
    // asks again for the next turn.
    protocol.set_phrase_source([&] { return list; });
    auto out = protocol.connected();
    EXPECT_EQ(frame_kinds(out),
              (std::vector<std::string>{"speech.config " + id(1), "speech.context " + id(1),
                                        "wav " + id(1)}));
    const auto context = SpeechMessage::parse_text(out.send[1].data);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->header("content-type"), "application/json");
    // The public SDK's shape; quotes and backslashes in a phrase stay text.
    EXPECT_EQ(context->body,
              R"({"dgi":{"groups":[{"items":[{"text":"Zuxa"},{"text":"Dr. Müller \"Doc\" C:\\"},)"
              R"({"text":"Kubernetes"}],"type":"Generic"}]}})");

    // The next turn of the connection carries the list as it is then, under its own id.
    list = {"Zuxaville"};
    protocol.add_audio(std::string(SECOND / 4, '\x01'));
    out = protocol.receive_text("Path: turn.end\r\nX-RequestId: " + id(1) + "\r\n\r\n");
    const auto kinds = frame_kinds(out);
    ASSERT_GE(kinds.size(), 2u);
    // The context comes first here because speech.config is not repeated for a second turn on the
    // same connection.
    EXPECT_EQ(kinds[0], "speech.context " + id(2));
    EXPECT_EQ(kinds[1], "wav " + id(2));
    const auto next = SpeechMessage::parse_text(out.send[0].data);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body,
              R"({"dgi":{"groups":[{"items":[{"text":"Zuxaville"}],"type":"Generic"}]}})");

    // An empty list sends no speech.context at all, as before there were lists.
    list.clear();
    // Reconnecting is the way to open another turn here, now with the list empty.
    protocol.disconnected();
    out = protocol.connected();
    for (const auto& kind : frame_kinds(out))
        EXPECT_EQ(kind.find("speech.context"), std::string::npos);
}

TEST(RecognitionProtocolTest, AReconnectionReplaysFromTheLastPhrasesEndWithOffsetsOnTop) {
    RecognitionProtocol protocol = make_protocol();
    protocol.connected();
    protocol.add_audio(std::string(2 * SECOND, '\x03'));
    // Covers 48,000 of the 64,000 bytes, so the last 16,000 stay for replay.
    protocol.receive_text(frame("speech.phrase", phrase_body("Success", "One.", 0.0, 1.5)));
    protocol.disconnected();
    protocol.add_audio(std::string(SECOND / 2, '\x04'));  // captured while reconnecting
    const auto out = protocol.connected();
    const auto frames = audio_frames(out);
    std::size_t replayed = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) replayed += frames[i].body_bytes;
    EXPECT_EQ(replayed, static_cast<std::size_t>(SECOND));  // 0.5 s uncovered + 0.5 s new
    // The new turn counts from its own start; results carry the whole run's offsets.
    const std::string rid = protocol.request_id();
    const auto next = protocol.receive_text(
        frame("speech.phrase", phrase_body("Success", "Two.", 0.25, 0.75), rid));
    ASSERT_EQ(next.results.size(), 1u);
    // The new turn began at 1.5 s of the run and the phrase at 0.25 s of the turn: 1.75 s, or
    // 17,500,000 ticks.
    EXPECT_EQ(next.results[0].offset, TICKS_PER_SECOND * 7 / 4);
}

// end_audio stops the sending but leaves the turn open: a phrase that comes afterwards is still
// delivered, and only turn.end closes the turn.
TEST(RecognitionProtocolTest, AfterTheEndOfTheAudioATurnEndOpensNoNewTurn) {
    RecognitionProtocol protocol = make_protocol();
    protocol.connected();
    protocol.add_audio(std::string(SECOND / 4, '\x05'));
    const auto end = protocol.end_audio();
    const auto frames = audio_frames(end);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body_bytes, 0u);  // the empty audio message
    EXPECT_TRUE(protocol.add_audio(std::string(SECOND, '\x06')).send.empty());
    const auto last = protocol.receive_text(
        frame("speech.phrase", phrase_body("Success", "Last words.", 0.0, 0.25)));
    ASSERT_EQ(last.results.size(), 1u);
    const auto out = protocol.receive_text("Path: turn.end\r\nX-RequestId: " + id(1) + "\r\n\r\n");
    EXPECT_TRUE(out.turn_ended);
    // Elsewhere a turn.end brings a new WAV header and a replay; here nothing may be sent.
    EXPECT_TRUE(out.send.empty());
}

// Needs no connection, as audio is kept without one. Of 96,000 bytes the oldest go first, leaving
// the last 32,000, which begin at byte 64,000 of the run.
TEST(RecognitionProtocolTest, ReplayKeepsAtMostTheLimit) {
    RecognitionProtocol protocol(
        8192, SECOND, [] { return id(7); }, [] { return std::string(); });
    protocol.add_audio(std::string(3 * SECOND, '\x07'));
    EXPECT_EQ(protocol.kept_bytes(), SECOND);
    EXPECT_EQ(protocol.kept_from(), 2 * SECOND);
}

}  // namespace
}  // namespace zuxa::azure
