// The pieces of the wire protocol that need no network: framing, ids, endpoints, SSML, audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

#include "speech/azure/cancellation_mapping.h"
#include "speech/azure/pcm_converter.h"
#include "speech/azure/service_endpoints.h"
#include "speech/azure/speech_message.h"
#include "speech/azure/ssml.h"
#include "speech/azure/wav_audio.h"

namespace zuxa::azure {
namespace {

using speech::CancellationErrorCode;
using speech::CancellationReason;
using speech::SpeechConfig;

// Retry-After of a refused upgrade's head: seconds or an HTTP date, any letter case, among
// other header lines; nothing for a value that cannot be read or a head without one.
TEST(RetryAfterTest, IsReadFromTheHeadInSecondsOrAsADate) {
    using std::chrono::milliseconds;
    // Sun, 06 Nov 1994 08:49:37 GMT, and a moment 90 s before it.
    const auto date = std::chrono::system_clock::from_time_t(784111777);
    // Passed as the current time, so the HTTP date in the table lies exactly 90 s ahead and gives
    // 90000 ms without depending on the real clock.
    const auto before = date - std::chrono::seconds(90);
    struct Case {
        const char* head;
        std::optional<milliseconds> expected;
    };
    for (const Case& c : {
             // Zero is a real answer and differs from nullopt. The huge value is capped at
             // 86,400,000 ms, which is 24 hours. A name that merely ends in Retry-After does not
             // count, and the search stops at the blank line that ends the head.
             Case{"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 20\r\n\r\n", milliseconds(20000)},
             Case{"HTTP/1.1 429 x\r\nContent-Length: 0\r\nretry-after:7\r\nConnection: "
                  "close\r\n\r\n",
                  milliseconds(7000)},
             Case{"HTTP/1.1 503 x\r\nRETRY-AFTER: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
                  milliseconds(90000)},
             Case{"HTTP/1.1 429 x\r\nRetry-After: 0\r\n\r\n", milliseconds(0)},
             Case{"HTTP/1.1 429 x\r\nRetry-After: 99999999\r\n\r\n", milliseconds(86'400'000)},
             Case{"HTTP/1.1 429 x\r\nRetry-After: -5\r\n\r\n", std::nullopt},
             Case{"HTTP/1.1 429 x\r\nRetry-After: soon\r\n\r\n", std::nullopt},
             Case{"HTTP/1.1 429 x\r\nX-Retry-After: 5\r\n\r\n", std::nullopt},
             Case{"HTTP/1.1 429 x\r\n\r\nRetry-After: 5\r\n", std::nullopt},  // in the body
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(retry_after_of(c.head, before), c.expected) << c.head;
    }
}

TEST(SpeechMessageTest, BinaryFramingHasABigEndianHeaderLengthAndNoBlankLine) {
    const std::string body(300, '\x7f');
    // The message is a two-byte length, the header lines, then the body. The headers take 13 + 17
    // = 30 bytes, so the prefix is 0x00 0x1E and the whole message 2 + 30 + 300 = 332 bytes.
    const std::string m =
        SpeechMessage::encode_binary({{"Path", "audio"}, {"X-RequestId", "AB"}}, body);
    const std::string headers = "Path: audio\r\nX-RequestId: AB\r\n";
    ASSERT_EQ(m.size(), 2 + headers.size() + body.size());
    EXPECT_EQ(static_cast<unsigned char>(m[0]), headers.size() >> 8);
    EXPECT_EQ(static_cast<unsigned char>(m[1]), headers.size() & 0xFF);
    // The body follows the last header's line end directly; the length alone marks where it
    // begins.
    EXPECT_EQ(m.substr(2, headers.size()), headers);
    const auto parsed = SpeechMessage::parse_binary(m);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path(), "audio");
    // Header names are matched without regard to case, so a lower-case lookup finds X-RequestId.
    EXPECT_EQ(parsed->header("x-requestid"), "AB");
    EXPECT_EQ(parsed->body, body);
}

TEST(SpeechMessageTest, TextMessagesParseCaseInsensitiveHeadersAndRejectBrokenFraming) {
    // Unlike the binary form, a text message has no length, and the blank line separates headers
    // from body.
    const auto m =
        SpeechMessage::parse_text("path: speech.phrase\r\nX-REQUESTID: 12\r\n\r\n{\"a\":1}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->path(), "speech.phrase");
    EXPECT_EQ(m->request_id(), "12");
    EXPECT_EQ(m->body, "{\"a\":1}");
    // Without the blank line the end of the headers is unknown, so the message is rejected.
    EXPECT_FALSE(SpeechMessage::parse_text("Path: turn.end\r\n"));
    // The prefix 0x0050 announces 80 bytes of headers but only the 5 of "short" follow. The length
    // 7 is given because the first byte is zero and would otherwise end the string there.
    EXPECT_FALSE(SpeechMessage::parse_binary(std::string("\x00\x50short", 7)));
}

TEST(SpeechMessageTest, IdsAreUuidsWithoutDashesAndTimestampsAreIsoUtcWithMilliseconds) {
    const std::string a = new_protocol_id();
    EXPECT_TRUE(is_protocol_id(a));
    EXPECT_NE(a, new_protocol_id());
    // A well-formed UUID is still refused when it has its dashes.
    EXPECT_FALSE(is_protocol_id("123e4567-e89b-12d3-a456-426614174000"));
    // regex_match must cover the whole string, so exactly three digits of milliseconds and the
    // closing Z are required.
    EXPECT_TRUE(std::regex_match(protocol_timestamp(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")));
}

TEST(ServiceEndpointsTest, HostsDefaultToTheRegionAndOverridesGetThePathsAppended) {
    SpeechConfig c("k", "westeurope");
    EXPECT_EQ(recognition_url(c),
              "wss://westeurope.stt.speech.microsoft.com/speech/recognition/conversation/"
              "cognitiveservices/v1?language=en-US&format=simple");
    EXPECT_EQ(synthesis_url(c), "https://westeurope.tts.speech.microsoft.com/cognitiveservices/v1");
    // This override ends in a slash and the next one does not. Both must give a single slash
    // before the path, so a trailing one is dropped.
    c.stt_host = "ws://127.0.0.1:5000/";
    c.tts_host = "http://127.0.0.1:5001";
    c.speech_recognition_language = "de-DE";
    EXPECT_EQ(recognition_url(c),
              "ws://127.0.0.1:5000/speech/recognition/conversation/cognitiveservices/v1"
              "?language=de-DE&format=simple");
    EXPECT_EQ(synthesis_url(c), "http://127.0.0.1:5001/cognitiveservices/v1");
    // A scheme that does not fit is refused with an exception when the address is built, not when
    // the configuration is set.
    c.stt_host = "ftp://example.com";
    EXPECT_THROW(recognition_url(c), std::invalid_argument);
    // The key is never part of an address.
    c = SpeechConfig("secret-key", "eastus");
    EXPECT_EQ(recognition_url(c).find("secret-key"), std::string::npos);
}

TEST(SsmlTest, TextIsEscapedSoItStaysText) {
    // The ampersand has to be escaped without touching the entities made for other characters:
    // replacing it after the angle bracket would turn &lt; into &amp;lt;.
    EXPECT_EQ(xml_escape("a < b & \"c\" 'd' >"), "a &lt; b &amp; &quot;c&quot; &apos;d&apos; &gt;");
    // The text tries to close the voice element and open another. The check includes the real tags
    // around it, so the escaped text must be the element's whole content.
    const std::string ssml = build_ssml("</voice><x>");
    EXPECT_NE(ssml.find("<voice name='en-US-JennyNeural'>&lt;/voice&gt;&lt;x&gt;</voice>"),
              std::string::npos);
    EXPECT_NE(ssml.find("xml:lang='en-US'"), std::string::npos);
}

TEST(CancellationMappingTest, NamesAndMappingsFollowTheSdk) {
    EXPECT_STREQ(to_string(CancellationReason::EndOfStream), "EndOfStream");
    EXPECT_STREQ(to_string(CancellationErrorCode::AuthenticationFailure), "AuthenticationFailure");
    EXPECT_STREQ(to_string(CancellationErrorCode::ServiceTimeout), "ServiceTimeout");
    struct Case {
        int status;
        CancellationErrorCode code;
        bool retry;
    };
    // Of the refused upgrades listed, 429 and the 5xx ones may be tried again. The other 4xx ones
    // would meet the same refusal with the same request and key, so they are final.
    for (const Case& c : {Case{400, CancellationErrorCode::BadRequest, false},
                          Case{401, CancellationErrorCode::AuthenticationFailure, false},
                          Case{403, CancellationErrorCode::Forbidden, false},
                          Case{429, CancellationErrorCode::TooManyRequests, true},
                          Case{500, CancellationErrorCode::ServiceError, true},
                          Case{503, CancellationErrorCode::ServiceUnavailable, true}}) {
        const auto f = map_upgrade_status(c.status, "");
        EXPECT_EQ(f.code, c.code) << c.status;
        EXPECT_EQ(f.retry, c.retry) << c.status;
        // The number has to be in the details even though the body passed in is empty.
        EXPECT_NE(f.details.find(std::to_string(c.status)), std::string::npos);
    }
    // Close code 1007 has two meanings, and the reason text decides: a bad request by default, too
    // many requests when it speaks of throttling.
    EXPECT_EQ(map_close_code(1007, "").code, CancellationErrorCode::BadRequest);
    EXPECT_EQ(map_close_code(1007, "Throttled due to too many requests").code,
              CancellationErrorCode::TooManyRequests);
    EXPECT_FALSE(map_close_code(1007, "").retry);
    EXPECT_TRUE(map_close_code(1011, "").retry);
    EXPECT_TRUE(map_close_code(1000, "").retry);
    // The result is an optional: error statuses hold cancellation details, while hearing no match
    // or only silence is no failure and gives an empty one.
    EXPECT_EQ(map_recognition_status("Error")->error_code, CancellationErrorCode::ServiceError);
    EXPECT_EQ(map_recognition_status("BadRequest")->error_code, CancellationErrorCode::BadRequest);
    EXPECT_FALSE(map_recognition_status("NoMatch"));
    EXPECT_FALSE(map_recognition_status("InitialSilenceTimeout"));
}

// What each close from the service means, as the public SDK treats it: only 1003, 1007 and 4000
// end recognition; everything else reconnects. 1002 stands for any code Qt 6.4 cannot read.
struct CloseRow {
    int code;
    CancellationErrorCode error;
    bool retry;
};

// Turns each CloseRow into a test of its own, so a failure names the close code concerned.
class ClosePolicyTest : public ::testing::TestWithParam<CloseRow> {};

TEST_P(ClosePolicyTest, Row) {
    const CloseRow& row = GetParam();
    // The reason says nothing of throttling, so here the code alone decides the mapping. It must
    // still reach the details, next to the number.
    const ConnectionFailure f = map_close_code(row.code, "reason text");
    EXPECT_EQ(f.code, row.error);
    EXPECT_EQ(f.retry, row.retry);
    EXPECT_NE(f.details.find("Error code: " + std::to_string(row.code)), std::string::npos);
    EXPECT_NE(f.details.find("reason text"), std::string::npos);
}

// The last argument names the tests. GoogleTest requires these names to be unique and made of
// letters and digits, so the row for 1007 becomes Code1007.
INSTANTIATE_TEST_SUITE_P(
    Codes, ClosePolicyTest,
    ::testing::Values(CloseRow{1000, CancellationErrorCode::ConnectionFailure, true},
                      CloseRow{1001, CancellationErrorCode::ConnectionFailure, true},
                      CloseRow{1002, CancellationErrorCode::ServiceUnavailable, true},
                      CloseRow{1003, CancellationErrorCode::ConnectionFailure, false},
                      CloseRow{1007, CancellationErrorCode::BadRequest, false},
                      CloseRow{1008, CancellationErrorCode::ConnectionFailure, true},
                      CloseRow{1011, CancellationErrorCode::ServiceError, true},
                      CloseRow{1012, CancellationErrorCode::ServiceUnavailable, true},
                      CloseRow{1013, CancellationErrorCode::ServiceUnavailable, true},
                      CloseRow{1014, CancellationErrorCode::ConnectionFailure, true},
                      CloseRow{4000, CancellationErrorCode::ConnectionFailure, false},
                      CloseRow{4001, CancellationErrorCode::ConnectionFailure, true}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST(CancellationMappingTest, ADroppedConnectionReconnectsAndSaysSo) {
    const ConnectionFailure f = connection_lost_failure();
    EXPECT_TRUE(f.retry);
    EXPECT_NE(f.details.find("connection was lost"), std::string::npos);
    // No close frame arrived in this case, so the details must not show a code.
    EXPECT_EQ(f.details.find("Error code"), std::string::npos);
}

TEST(CancellationMappingTest, KeysAreScrubbedFromOutsideText) {
    // Every occurrence of every key is replaced, including the second abcd1234.
    EXPECT_EQ(scrub_keys("key abcd1234 and xyz-9876 and abcd1234", {"abcd1234", "xyz-9876"}),
              "key *** and *** and ***");
    // Too short to tell from ordinary words; an empty key changes nothing.
    EXPECT_EQ(scrub_keys("a bc", {"", "bc"}), "a bc");
}

TEST(WavAudioTest, StreamingHeaderHasZeroSizesAndFilesRoundTrip) {
    // A data size of 0 stands for a length not yet known. Both size fields, the RIFF one at offset
    // 4 and the data one at offset 40, are then zero in the 44-byte header.
    const std::string h = WavAudio::make_header(16000, 1, 16, 0);
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(h.substr(0, 4), "RIFF");
    EXPECT_EQ(h.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(h.substr(40, 4), std::string(4, '\0'));
    WavAudio a;
    a.sample_rate = 24000;
    // Four bytes make two 16-bit samples. The sample rate set above differs from the header test's
    // 16000, so it must really be read back from the file.
    a.pcm = std::string("\x01\x02\x03\x04", 4);
    const auto back = WavAudio::parse(a.to_file());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sample_rate, 24000);
    EXPECT_EQ(back->pcm, a.pcm);
    // The RIFF and WAVE marks alone are not enough; without readable chunks behind them the parse
    // gives nothing.
    EXPECT_FALSE(WavAudio::parse("RIFF....WAVEjunk"));
}

// 48 kHz stereo float (a common device format) becomes 16 kHz mono 16-bit with the tone intact.
TEST(PcmConverterTest, ResamplesAndMixesDownAcrossChunkBoundaries) {
    PcmConverter conv(48000, 2, PcmConverter::SampleFormat::Float);
    std::string input;
    const int frames = 48000;  // one second
    for (int i = 0; i < frames; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0));
        // Both channels carry the same value, so averaging them keeps the level and the peak can
        // be checked below.
        for (float ch : {v, v}) {
            char b[4];
            std::memcpy(b, &ch, 4);
            input.append(b, 4);
        }
    }
    std::string out;
    // A frame is 8 bytes, two channels of 4, and 4100 = 512 * 8 + 4, so the first chunk ends
    // between the left and right sample of a frame. The converter has to carry the half frame into
    // the next call; losing it would swap the channels or shift the tone.
    for (std::size_t at = 0; at < input.size(); at += 4100)
        conv.convert(std::string_view(input).substr(at, 4100), out);
    const std::size_t samples = out.size() / 2;
    // 48000 frames at a ratio of 3 to 1 give 16000 samples; the tolerance allows for the ends of
    // the resampling.
    EXPECT_NEAR(static_cast<double>(samples), 16000.0, 2.0);
    int crossings = 0;
    double peak = 0;
    std::int16_t prev = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t s;
        std::memcpy(&s, &out[2 * i], 2);
        // Zero counts as positive, so a sample of exactly 0 does not add a second crossing. The
        // first sample has no predecessor and is skipped.
        if (i > 0 && ((prev < 0) != (s < 0))) ++crossings;
        peak = std::max(peak, std::abs(static_cast<double>(s)));
        prev = s;
    }
    EXPECT_NEAR(crossings, 880, 4);  // 440 Hz: two zero crossings per period
    // The input amplitude of 0.5 corresponds to about 16384 in 16-bit samples, so a wrong scale or
    // clipping would show here.
    EXPECT_NEAR(peak, 0.5 * 32767, 200);
    // With input already in the target format the bytes must come out unchanged, even though the
    // calls of 3 and 1 bytes split the second 16-bit sample.
    PcmConverter same(16000, 1, PcmConverter::SampleFormat::Int16);
    std::string copy;
    same.convert("abc", copy);
    same.convert("d", copy);
    EXPECT_EQ(copy, "abcd");
}

}  // namespace
}  // namespace zuxa::azure
