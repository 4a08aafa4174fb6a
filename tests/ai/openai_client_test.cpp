// The chat-completions client against a fake service on 127.0.0.1.
#include "ai/openai/openai_client.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/chat_error.h"
#include "fakes/fake_chat_server.h"
#include "shell/scoped_locale.h"

namespace zuxa::openai {
namespace {

using ai::ChatError;
using ai::ChatRequest;
using fakes::FakeChatServer;
using namespace std::chrono_literals;
using json = nlohmann::json;

// Tests search whole error texts for this value, so it must be a string that could not turn up
// there by chance.
const std::string KEY = "sk-test-secret-key-0123456789";

// The quotes and the line break in the user message make the client's JSON escaping matter.
// SendsExactlyTheFixedRequest repeats these values in its expected body, so a change here has to
// be made there too.
ChatRequest sample_request() {
    ChatRequest r;
    r.model = "gpt-4o";
    r.messages = {{"system", "be brief"}, {"user", "hello \"there\"\nline two"}};
    r.temperature = 0.5;
    r.max_tokens = 6000;
    return r;
}

// max_retries is left at the client's default, and GivesUpAfterTwoRetries counts on that default
// being two. Tests that need another number set it on the returned copy.
OpenAIClientOptions options_for(const FakeChatServer& server) {
    OpenAIClientOptions o;
    o.api_key = KEY;
    o.base_url = server.base_url();
    o.connect_timeout = 2s;
    o.total_timeout = 10s;
    return o;
}

// Hands the caught error back by value so that the caller can check its kind, status and text. If
// the request succeeds, the test is marked as failed but goes on with a Setup error as a
// placeholder. An exception of another type is not caught here.
ChatError call_failing(OpenAIClient& client) {
    try {
        client.create_chat_completion(sample_request());
    } catch (const ChatError& e) {
        return e;
    }
    ADD_FAILURE() << "the request succeeded";
    return ChatError(ChatError::Kind::Setup, "");
}

TEST(OpenAIClient, SendsExactlyTheFixedRequest) {
    FakeChatServer server;
    server.script({FakeChatServer::completion("the answer")});
    OpenAIClient client(options_for(server));
    EXPECT_EQ(client.create_chat_completion(sample_request()), "the answer");

    const auto requests = server.requests();
    // This one is an ASSERT because requests[0] is read next, which would be undefined on an empty
    // list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].authorization, "Bearer " + KEY);
    EXPECT_EQ(requests[0].content_type, "application/json");
    const json body = json::parse(requests[0].body);
    // Comparing parsed JSON ignores key order and spacing, but a missing or additional field
    // fails. In these braces nlohmann::json turns a list of pairs that each start with a string
    // into an object, so each message becomes an object and the outer list an array.
    const json expected = {{"model", "gpt-4o"},
                           {"messages",
                            {{{"role", "system"}, {"content", "be brief"}},
                             {{"role", "user"}, {"content", "hello \"there\"\nline two"}}}},
                           {"temperature", 0.5},
                           {"max_tokens", 6000}};
    EXPECT_EQ(body, expected);
}

TEST(OpenAIClient, BaseUrlWithTrailingSlashAndNullContent) {
    FakeChatServer server;
    // Null content is a valid answer and not an error: it comes back as an empty optional, which
    // stays distinct from an empty string.
    server.script({FakeChatServer::completion(std::nullopt)});
    auto options = options_for(server);
    // The server's base URL already ends in its version path, so joining without care would give
    // "/v1//chat/completions".
    options.base_url += "/";
    OpenAIClient client(options);
    EXPECT_EQ(client.create_chat_completion(sample_request()), std::nullopt);
    EXPECT_EQ(server.requests().at(0).path, "/v1/chat/completions");
}

TEST(OpenAIClient, BaseUrlWithAQueryOrAFragmentGetsThePathBeforeThem) {
    FakeChatServer server;
    server.script({FakeChatServer::completion("ok")});
    using Query = std::multimap<std::string, std::string>;
    // The suffix follows the base path, so the client has to insert its own path in the middle.
    // For "/?api-version=2024-06-01&x=1" the server must see /v1/chat/completions with both
    // parameters; a fragment is not sent, and a lone "?" gives an empty query.
    const std::pair<std::string, Query> cases[] = {
        {"?x=1", {{"x", "1"}}},
        {"/?api-version=2024-06-01&x=1", {{"api-version", "2024-06-01"}, {"x", "1"}}},
        {"#part", {}},
        {"?x=1#part", {{"x", "1"}}},
        {"?", {}},
    };
    for (const auto& [suffix, query] : cases) {
        SCOPED_TRACE(suffix);
        auto options = options_for(server);
        options.base_url += suffix;
        OpenAIClient client(options);
        EXPECT_EQ(client.create_chat_completion(sample_request()), "ok");
        // One server takes the requests of all the cases and its record grows, so the current case
        // is the last entry.
        EXPECT_EQ(server.requests().back().path, "/v1/chat/completions");
        EXPECT_EQ(server.requests().back().query, query);
    }
}

TEST(OpenAIClient, RefusedRequestsAreNotRetriedAndNeverShowTheKey) {
    // A new server for each status keeps the request count at one per case; a second request would
    // mean that a refusal was retried.
    for (int status : {400, 401, 403}) {
        FakeChatServer server;
        // Some servers echo the key back in their message.
        server.script({FakeChatServer::error(status, "Incorrect API key provided: " + KEY)});
        OpenAIClient client(options_for(server));
        const ChatError e = call_failing(client);
        EXPECT_EQ(e.kind(), ChatError::Kind::Http);
        EXPECT_EQ(e.status(), status);
        const std::string text = e.what();
        EXPECT_NE(text.find("HTTP " + std::to_string(status)), std::string::npos) << text;
        EXPECT_NE(text.find("Incorrect API key provided"), std::string::npos) << text;
        EXPECT_EQ(text.find(KEY), std::string::npos) << text;
        EXPECT_EQ(server.request_count(), 1u) << status;
    }
}

// A gateway in front of both services may echo either key; the speech key comes in the options.
TEST(OpenAIClient, NeitherKeyReachesAnErrorText) {
    const std::string speech_key = "speech-secret-key-9876";
    // Plain words stand around the keys, so the scrubbed text must read "speech *** and ***". That
    // shows both that each key was replaced and that the rest of the message survived.
    const std::string both = "speech " + speech_key + " and " + KEY;
    struct Case {
        const char* what;
        FakeChatServer::Reply reply;
        ChatError::Kind kind;
    };
    // The cases take different ways into the error text: a JSON error message, a raw body, and a
    // parse error. In the last one the string is never closed, so the parser stops at a token that
    // holds both keys.
    const Case cases[] = {
        {"error message", FakeChatServer::error(401, "refused: " + both), ChatError::Kind::Http},
        {"plain error body",
         {502, "<html>bad gateway for " + both + "</html>"},
         ChatError::Kind::Http},
        // The parser quotes the token it stopped at.
        {"unreadable answer", {200, "{\"choices\": \"" + both}, ChatError::Kind::BadAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeChatServer server;
        server.script({c.reply});
        auto options = options_for(server);
        options.keys_to_scrub = {speech_key};
        // Without retries each case ends at its first answer, the 502 included.
        options.max_retries = 0;
        OpenAIClient client(options);
        const ChatError e = call_failing(client);
        EXPECT_EQ(e.kind(), c.kind);
        const std::string text = e.what();
        EXPECT_NE(text.find("speech *** and ***"), std::string::npos) << text;
        EXPECT_EQ(text.find(speech_key), std::string::npos) << text;
        EXPECT_EQ(text.find(KEY), std::string::npos) << text;
    }
}

TEST(OpenAIClient, RetriesServerErrorsThenSucceeds) {
    FakeChatServer server;
    server.script({FakeChatServer::error(500, "boom"), FakeChatServer::completion("ok")});
    OpenAIClient client(options_for(server));
    EXPECT_EQ(client.create_chat_completion(sample_request()), "ok");
    EXPECT_EQ(server.request_count(), 2u);
}

// No retry_sleep is set, so the client really waits here. The test checks the final answer and the
// number of requests, not the time that passed.
TEST(OpenAIClient, HonoursRetryAfterOn429) {
    FakeChatServer server;
    auto limited = FakeChatServer::error(429, "Rate limit reached");
    limited.headers["Retry-After"] = "1";
    server.script({limited, FakeChatServer::completion("after the wait")});
    OpenAIClient client(options_for(server));
    EXPECT_EQ(client.create_chat_completion(sample_request()), "after the wait");
    EXPECT_EQ(server.request_count(), 2u);
}

// The requests run unattended (the scheduler, the catch-up): a wait of minutes that the service
// asks for is waited out (recorded here, not waited), one beyond the cap ends the request at
// once instead of after quick retries that the service would refuse as well.
TEST(OpenAIClient, ALongRetryAfterIsWaitedOutUpToTheCap) {
    using std::chrono::milliseconds;
    struct Case {
        const char* header;
        const char* value;
        std::vector<milliseconds> waits;  // empty: the request fails at once
    };
    // The cap is inclusive: 300 s is waited out, 301 s ends the request. The retry-after-ms value
    // counts in milliseconds, so 150000 has to arrive as 150 s.
    for (const Case& c :
         {Case{"Retry-After", "120", {120s}}, Case{"retry-after-ms", "150000", {150s}},
          Case{"Retry-After", "300", {300s}}, Case{"Retry-After", "301", {}},
          Case{"Retry-After", "86400", {}}}) {
        SCOPED_TRACE(std::string(c.header) + ": " + c.value);
        FakeChatServer server;
        auto limited = FakeChatServer::error(429, "Rate limit reached");
        limited.headers[c.header] = c.value;
        server.script({limited, FakeChatServer::completion("after the wait")});
        auto o = options_for(server);
        std::vector<milliseconds> waits;
        // Takes the place of the real sleep: it notes the delay and returns true, after which the
        // client sends its second request. It holds waits by reference, so waits must be declared
        // before the client and outlive it.
        o.retry_sleep = [&](milliseconds delay) {
            waits.push_back(delay);
            return true;
        };
        OpenAIClient client(o);
        if (!c.waits.empty()) {
            EXPECT_EQ(client.create_chat_completion(sample_request()), "after the wait");
            EXPECT_EQ(server.request_count(), 2u);
        } else {
            const ChatError e = call_failing(client);
            EXPECT_EQ(e.status(), 429);
            // The expected text puts the header value straight before " s", so a case that should
            // fail has to give its wait in whole seconds.
            EXPECT_EQ(std::string(e.what()),
                      "HTTP 429 from the language-model service: Rate limit reached; it asks to "
                      "wait " +
                          std::string(c.value) +
                          " s before another try, longer than the 300 s this client waits");
            EXPECT_EQ(server.request_count(), 1u);
        }
        // For a refused wait the expected list is empty: the client must give up without having
        // slept at all.
        EXPECT_EQ(waits, c.waits);
    }
}

TEST(OpenAIClient, GivesUpAfterTwoRetries) {
    FakeChatServer server;
    auto unavailable = FakeChatServer::error(503, "overloaded");
    // Keeps the real waits short, about 20 ms before each of the two retries. The one scripted
    // reply answers all three attempts.
    unavailable.headers["retry-after-ms"] = "20";
    server.script({unavailable});
    OpenAIClient client(options_for(server));
    const ChatError e = call_failing(client);
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(e.status(), 503);
    EXPECT_STREQ(e.what(),
                 "HTTP 503 from the language-model service (after 3 attempts): overloaded");
}

TEST(OpenAIClient, ServerCanForbidARetry) {
    FakeChatServer server;
    auto no = FakeChatServer::error(500, "do not retry");
    // A 500 is normally retried, as RetriesServerErrorsThenSucceeds shows; this header overrules
    // that. Had a retry been sent, the second scripted reply would let the call succeed and
    // call_failing would report it.
    no.headers["x-should-retry"] = "false";
    server.script({no, FakeChatServer::completion("never")});
    OpenAIClient client(options_for(server));
    call_failing(client);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(OpenAIClient, ErrorBodyWithoutMessageIsShownShortened) {
    FakeChatServer server;
    FakeChatServer::Reply r;
    r.status = 404;
    // The body is not JSON, so there is no message to extract and the raw text follows the status
    // instead.
    r.body = "<html>not here</html>";
    server.script({r});
    OpenAIClient client(options_for(server));
    EXPECT_STREQ(call_failing(client).what(),
                 "HTTP 404 from the language-model service: <html>not here</html>");
}

TEST(OpenAIClient, UnreadableSuccessBodyIsABadAnswer) {
    // The bodies fail at different depths: no JSON at all, no choice in the list, and a choice
    // without a message. None of them may be retried, hence the single request.
    for (const char* body : {"garbage", R"({"choices": []})", R"({"choices":[{"x":1}]})"}) {
        FakeChatServer server;
        FakeChatServer::Reply r;
        r.body = body;
        server.script({r});
        OpenAIClient client(options_for(server));
        EXPECT_EQ(call_failing(client).kind(), ChatError::Kind::BadAnswer) << body;
        EXPECT_EQ(server.request_count(), 1u);
    }
}

TEST(OpenAIClient, ConnectionRefusedIsATransportFailure) {
    int port = 0;
    {
        // This server serves only to obtain a port number. It is destroyed at the end of the
        // block, before the client connects, so the connection is refused.
        FakeChatServer gone;
        port = gone.port();
    }
    OpenAIClientOptions o;
    o.api_key = KEY;
    o.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    // One retry makes two attempts, the number that the expected text names.
    o.max_retries = 1;
    OpenAIClient client(o);
    const ChatError e = call_failing(client);
    EXPECT_EQ(e.kind(), ChatError::Kind::Transport);
    EXPECT_NE(std::string(e.what()).find("could not reach the language-model service (after 2 "
                                         "attempts)"),
              std::string::npos)
        << e.what();
}

TEST(OpenAIClient, HangingServerTimesOut) {
    FakeChatServer server;
    FakeChatServer::Reply hang;
    hang.hang = true;
    server.script({hang});
    auto o = options_for(server);
    // The limit covers a server that accepts the request but never answers. With retries left on,
    // each further attempt would hang for another 300 ms.
    o.total_timeout = 300ms;
    o.max_retries = 0;
    OpenAIClient client(o);
    const ChatError e = call_failing(client);
    EXPECT_EQ(e.kind(), ChatError::Kind::Transport);
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
}

TEST(OpenAIClient, CancelFromAnotherThreadEndsARequestInFlight) {
    FakeChatServer server;
    FakeChatServer::Reply hang;
    hang.hang = true;
    server.script({hang});
    OpenAIClient client(options_for(server));  // 10 s total: the cancel must come first
    // The call blocks, so it needs its own thread. pending is declared after client and is
    // therefore destroyed first; its destructor waits for the thread, which still uses the client
    // if an ASSERT leaves the test early.
    auto pending = std::async(std::launch::async, [&] { return call_failing(client); });
    // The request must have reached the server before the cancel, or the call could fail without
    // ever having been in flight.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    client.cancel();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get().kind(), ChatError::Kind::Cancelled);

    // Later requests fail at once until reset.
    EXPECT_EQ(call_failing(client).kind(), ChatError::Kind::Cancelled);
    // The count has not moved, so the second call failed without contacting the server.
    EXPECT_EQ(server.request_count(), 1u);
    client.reset();
    server.script({FakeChatServer::completion("back")});
    EXPECT_EQ(client.create_chat_completion(sample_request()), "back");
}

TEST(OpenAIClient, CancelDuringBackoffEndsTheWait) {
    FakeChatServer server;
    auto limited = FakeChatServer::error(429, "slow down");
    // 50 s is below the 300 s cap, so the client chooses to wait. The result is due within 5 s,
    // which only a wait cut short by cancel() can meet.
    limited.headers["Retry-After"] = "50";
    server.script({limited});
    OpenAIClient client(options_for(server));
    auto pending = std::async(std::launch::async, [&] { return call_failing(client); });
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    client.cancel();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get().kind(), ChatError::Kind::Cancelled);
}

TEST(OpenAIClient, MultiMegabyteAnswerArrivesWholeAndTheCapHolds) {
    const std::string big(5 * 1024 * 1024, 'x');
    FakeChatServer server;
    server.script({FakeChatServer::completion(big)});
    OpenAIClient client(options_for(server));
    EXPECT_EQ(client.create_chat_completion(sample_request()), big);

    auto o = options_for(server);
    // The same 5 MiB reply now exceeds a cap of 1 MiB, which the error text gives as 1048576
    // bytes.
    o.max_response_bytes = 1024 * 1024;
    OpenAIClient capped(o);
    const ChatError e = call_failing(capped);
    EXPECT_EQ(e.kind(), ChatError::Kind::BadAnswer);
    EXPECT_NE(std::string(e.what()).find("larger than 1048576 bytes"), std::string::npos);
}

TEST(OpenAIClient, RetryDelay) {
    using std::chrono::milliseconds;
    const milliseconds max = 60s;
    // The arguments are the retry number, the retry-after-ms value, the Retry-After value and the
    // longest wait accepted. In the next checks "250" in milliseconds wins over "9" in seconds,
    // and 60 s is still accepted under a limit of 60 s.
    EXPECT_EQ(OpenAIClient::retry_delay(0, std::nullopt, "1", max), 1000ms);
    EXPECT_EQ(OpenAIClient::retry_delay(0, "250", "9", max), 250ms);
    EXPECT_EQ(OpenAIClient::retry_delay(1, std::nullopt, "60", max), 60000ms);
    for (int n = 0; n < 6; ++n) {
        // Over the limit, zero or unreadable: the computed backoff.
        for (const std::optional<std::string>& after :
             {std::optional<std::string>("61"), std::optional<std::string>("0"),
              std::optional<std::string>("soon"), std::optional<std::string>()}) {
            const auto d = OpenAIClient::retry_delay(n, std::nullopt, after, max);
            // The base doubles from 500 ms and stops at 8000: retry 3 gives 4000, retry 4 gives
            // 8000, and retry 5 would give 16000 but is capped. The delay may lie between three
            // quarters of the base and the whole of it, with 1 ms left for rounding.
            const double base = std::min(500.0 * (1 << n), 8000.0);
            EXPECT_GE(d.count(), static_cast<long long>(base * 0.75) - 1) << n;
            EXPECT_LE(d.count(), static_cast<long long>(base)) << n;
        }
    }
    // An HTTP date some seconds ahead.
    char date[64];
    const std::time_t ahead = std::time(nullptr) + 5;
    std::tm tm{};
    gmtime_r(&ahead, &tm);
    // strftime takes day and month names from the current locale, while an HTTP date needs the
    // English ones, so this relies on the C locale being active.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    const auto d = OpenAIClient::retry_delay(0, std::nullopt, std::string(date), max);
    // The date carries whole seconds only, so 5 s ahead can come out as little more than 4 s; the
    // lower bound leaves another second for a slow run.
    EXPECT_GE(d.count(), 3000);
    EXPECT_LE(d.count(), 5000);
}

// The window toolkit puts the C library into the user's locale, where strtod stops at a ".".
TEST(OpenAIClient, DecimalRetryAfterIsReadUnderLocalesWithADecimalComma) {
    using std::chrono::milliseconds;
    for (const char* name : test::NON_C_LOCALES) {
        test::ScopedLocale locale(name);
        // Without the locale the checks below would not exercise a decimal comma, so the test
        // stops instead of passing for no reason.
        ASSERT_TRUE(locale.ok()) << name << " is not installed: run scripts/install-deps";
        EXPECT_EQ(OpenAIClient::retry_delay(0, std::nullopt, "2.5", 60s), 2500ms) << name;
        // Fractions of a millisecond are rounded, not cut: 250.5 becomes 251.
        EXPECT_EQ(OpenAIClient::retry_delay(0, "250.5", std::nullopt, 60s), 251ms) << name;
        // The locale's own form is no HTTP number: the computed backoff.
        const auto d = OpenAIClient::retry_delay(0, std::nullopt, "2,5", 60s);
        // These are the bounds of the first backoff: three quarters of 500 ms is 375, less 1 for
        // rounding.
        EXPECT_GE(d.count(), 374) << name;
        EXPECT_LE(d.count(), 500) << name;
    }
}

TEST(OpenAIClient, RefusesBadSetup) {
    OpenAIClientOptions o;
    o.api_key = "";
    // The constructor itself throws, so a client without a key never exists and no request is
    // needed to find out.
    EXPECT_THROW(OpenAIClient{o}, ChatError);
    o.api_key = KEY;
    o.base_url = "file:///etc";
    try {
        OpenAIClient client(o);
        FAIL();
    } catch (const ChatError& e) {
        EXPECT_EQ(e.kind(), ChatError::Kind::Setup);
        // The key is already set at this point, so even a setup error about the URL has to leave
        // it out.
        EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
    }
}

}  // namespace
}  // namespace zuxa::openai
