// The service vendors made at their first use: nothing is loaded before, the first use takes
// the load off the caller where it must, and what the caller did meanwhile (handlers, a
// cancel, an abort) holds for the real client once it is there.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ai/chat_error.h"
#include "app/lazy_chat_client.h"
#include "app/lazy_recognizer.h"
#include "app/lazy_speech_factory.h"
#include "app/lazy_synthesizer.h"
#include "support/wait_until.h"

namespace zuxa {
namespace {

using test::wait_until;

// Opens once; everything waiting on it goes on.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

class FakeChatClient : public ai::ChatClient {
  public:
    std::optional<std::string> create_chat_completion(const ai::ChatRequest& request) override {
        if (cancelled) throw ai::ChatError(ai::ChatError::Kind::Cancelled, "cancelled");
        return "answer to " + request.model;
    }
    void cancel() override { cancelled = true; }
    void reset() override { cancelled = false; }
    std::atomic<bool> cancelled{false};
};

ai::ChatRequest request_for(const std::string& model) {
    ai::ChatRequest request;
    request.model = model;
    return request;
}

TEST(LazyChatClient, MakesItsClientAtTheFirstRequestOnly) {
    std::atomic<int> made{0};
    LazyChatClient client([&] {
        ++made;
        return std::make_unique<FakeChatClient>();
    });
    client.reset();
    EXPECT_EQ(made, 0);
    EXPECT_EQ(client.create_chat_completion(request_for("m")), "answer to m");
    EXPECT_EQ(client.create_chat_completion(request_for("n")), "answer to n");
    EXPECT_EQ(made, 1);
}

// The scheduler stopping (a quit) before the first request was ever made: the request that
// follows must fail as cancelled, not reach the service; reset lets the next one through.
TEST(LazyChatClient, ACancelBeforeTheClientExistsHoldsForIt) {
    LazyChatClient client([] { return std::make_unique<FakeChatClient>(); });
    client.cancel();
    try {
        client.create_chat_completion(request_for("m"));
        FAIL() << "the request went through after a cancel";
    } catch (const ai::ChatError& error) {
        EXPECT_EQ(error.kind(), ai::ChatError::Kind::Cancelled);
    }
    client.reset();
    EXPECT_EQ(client.create_chat_completion(request_for("m")), "answer to m");
}

// A cancel from the window thread while the module loads on a worker: it neither waits for the
// load nor gets lost.
TEST(LazyChatClient, ACancelDuringTheLoadNeitherWaitsNorIsLost) {
    Gate loading;
    Gate release;
    LazyChatClient client([&] {
        loading.open();
        release.pass();
        return std::make_unique<FakeChatClient>();
    });
    auto request = std::async(std::launch::async,
                              [&] { return client.create_chat_completion(request_for("m")); });
    loading.pass();
    client.cancel();  // returns although the load is still going on
    release.open();
    EXPECT_THROW(request.get(), ai::ChatError);
}

TEST(LazyChatClient, TwoFirstRequestsAtOnceMakeOneClient) {
    std::atomic<int> made{0};
    Gate release;
    LazyChatClient client([&] {
        ++made;
        release.pass();
        return std::make_unique<FakeChatClient>();
    });
    auto first = std::async(std::launch::async,
                            [&] { return client.create_chat_completion(request_for("a")); });
    auto second = std::async(std::launch::async,
                             [&] { return client.create_chat_completion(request_for("b")); });
    ASSERT_TRUE(wait_until([&] { return made >= 1; }));
    release.open();
    EXPECT_EQ(first.get(), "answer to a");
    EXPECT_EQ(second.get(), "answer to b");
    EXPECT_EQ(made, 1);
}

TEST(LazyChatClient, AModuleThatCannotBeLoadedFailsTheRequestAndIsTriedAgain) {
    int attempts = 0;
    LazyChatClient client([&]() -> std::unique_ptr<ai::ChatClient> {
        if (++attempts == 1)
            throw ai::ChatError(ai::ChatError::Kind::Setup, "the module cannot be loaded: gone");
        return std::make_unique<FakeChatClient>();
    });
    try {
        client.create_chat_completion(request_for("m"));
        FAIL() << "no failure";
    } catch (const ai::ChatError& error) {
        EXPECT_EQ(error.kind(), ai::ChatError::Kind::Setup);
        EXPECT_NE(std::string(error.what()).find("cannot be loaded: gone"), std::string::npos);
    }
    EXPECT_EQ(client.create_chat_completion(request_for("m")), "answer to m");
}

// What a recogniser was asked to do, from any thread.
struct RecognizerLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class FakeRecognizer : public speech::ContinuousRecognizer {
  public:
    explicit FakeRecognizer(RecognizerLog& log, bool start_throws = false)
        : log_(log), start_throws_(start_throws) {}
    ~FakeRecognizer() override { log_.add("destroyed"); }
    void connect_recognized(std::function<void(const speech::RecognitionResult&)> h) override {
        recognized = std::move(h);
    }
    void connect_canceled(std::function<void(const speech::CancellationDetails&)> h) override {
        canceled = std::move(h);
    }
    void connect_notice(std::function<void(const std::string&)> h) override {
        notice = std::move(h);
    }
    void start_continuous_recognition() override {
        if (start_throws_) throw std::runtime_error("cannot use the host ftp://x");
        log_.add("start");
        // The service's first result, on a thread of the layer.
        if (recognized) recognized({"hello", 0, 0});
        if (notice) notice("connected");
    }
    void stop_continuous_recognition() override { log_.add("stop"); }
    void abort_continuous_recognition() override { log_.add("abort"); }

    std::function<void(const speech::RecognitionResult&)> recognized;
    std::function<void(const speech::CancellationDetails&)> canceled;
    std::function<void(const std::string&)> notice;

  private:
    RecognizerLog& log_;
    bool start_throws_;
};

// The first Start returns while the recogniser is still being made (the module loading), and
// the handlers connected before reach the real one.
TEST(LazyRecognizer, StartReturnsAtOnceAndTheRealOneGetsTheHandlers) {
    RecognizerLog log;
    Gate release;
    LazyRecognizer lazy([&] {
        release.pass();
        return std::make_unique<FakeRecognizer>(log);
    });
    std::mutex mutex;
    std::vector<std::string> heard;
    lazy.connect_recognized([&](const speech::RecognitionResult& result) {
        std::lock_guard lock(mutex);
        heard.push_back(result.text);
    });
    lazy.connect_notice([&](const std::string& line) {
        std::lock_guard lock(mutex);
        heard.push_back(line);
    });
    lazy.start_continuous_recognition();  // would hang here if it waited for the load
    EXPECT_TRUE(log.get().empty());
    release.open();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return heard.size() == 2;
    }));
    EXPECT_EQ(heard, (std::vector<std::string>{"hello", "connected"}));
    lazy.stop_continuous_recognition();
    EXPECT_EQ(log.get(), (std::vector<std::string>{"start", "stop"}));
}

// A module that cannot be loaded, or a recogniser that cannot start: one cancellation with the
// reason, as the session shows every failure after a start.
TEST(LazyRecognizer, WhatCannotBeMadeOrStartedArrivesAsACancellation) {
    struct Case {
        const char* name;
        bool throws_on_make;
        const char* reason;
    };
    for (const Case& c :
         {Case{"load", true, "the speech module libzuxa_speech_azure.so is missing"},
          Case{"start", false, "cannot use the host ftp://x"}}) {
        SCOPED_TRACE(c.name);
        RecognizerLog log;
        LazyRecognizer lazy([&]() -> std::unique_ptr<speech::ContinuousRecognizer> {
            if (c.throws_on_make) throw std::runtime_error(c.reason);
            return std::make_unique<FakeRecognizer>(log, true);
        });
        std::promise<speech::CancellationDetails> canceled;
        lazy.connect_canceled(
            [&](const speech::CancellationDetails& details) { canceled.set_value(details); });
        lazy.start_continuous_recognition();
        auto arrived = canceled.get_future();
        ASSERT_EQ(arrived.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const speech::CancellationDetails details = arrived.get();
        EXPECT_EQ(details.reason, speech::CancellationReason::Error);
        EXPECT_EQ(details.error_code, speech::CancellationErrorCode::RuntimeError);
        EXPECT_EQ(details.error_details, c.reason);
        lazy.stop_continuous_recognition();
    }
}

// Quitting while the module loads: the abort does not wait for it, and the recogniser made
// afterwards is never started (it would listen with nobody left to stop it).
TEST(LazyRecognizer, AnAbortDuringTheLoadLeavesTheLateRecognizerUnstarted) {
    RecognizerLog log;
    Gate making;
    Gate release;
    std::atomic<bool> made{false};
    {
        LazyRecognizer lazy([&] {
            making.open();
            release.pass();
            made = true;
            return std::make_unique<FakeRecognizer>(log);
        });
        lazy.start_continuous_recognition();
        making.pass();
        lazy.abort_continuous_recognition();  // returns although the load goes on
        release.open();
        ASSERT_TRUE(wait_until([&] { return made.load(); }));
    }
    const auto calls = log.get();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start"), 0) << calls.size();
}

// The session drops a recogniser from its own cancellation handler: the thread that made it
// must not join itself.
TEST(LazyRecognizer, ItCanBeDroppedFromItsOwnCancellationHandler) {
    auto lazy = std::make_shared<std::unique_ptr<LazyRecognizer>>();
    std::promise<void> dropped;
    *lazy = std::make_unique<LazyRecognizer>([]() -> std::unique_ptr<speech::ContinuousRecognizer> {
        throw std::runtime_error("missing");
    });
    (*lazy)->connect_canceled([lazy, &dropped](const speech::CancellationDetails&) {
        lazy->reset();
        dropped.set_value();
    });
    (*lazy)->start_continuous_recognition();
    auto done = dropped.get_future();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

class FakeSynthesizer : public speech::Synthesizer {
  public:
    explicit FakeSynthesizer(std::vector<std::string>& spoken) : spoken_(spoken) {}
    void speak_text_async(const std::string& text) override {
        spoken_.push_back(text);
        if (handler_) handler_("no speaker");
    }
    void set_error_handler(ErrorHandler handler) override { handler_ = std::move(handler); }

  private:
    std::vector<std::string>& spoken_;
    ErrorHandler handler_;
};

TEST(LazySynthesizer, TheHandlerSetBeforeTheFirstWordsReachesTheRealOne) {
    std::vector<std::string> spoken;
    std::vector<std::string> errors;
    int made = 0;
    LazySynthesizer lazy([&] {
        ++made;
        return std::make_unique<FakeSynthesizer>(spoken);
    });
    lazy.set_error_handler([&](const std::string& message) { errors.push_back(message); });
    EXPECT_EQ(made, 0);
    lazy.speak_text_async("one");
    lazy.speak_text_async("two");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(spoken, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(errors, (std::vector<std::string>{"no speaker", "no speaker"}));
}

TEST(LazySynthesizer, AModuleThatCannotBeLoadedMakesTheCallThrowAndIsTriedAgain) {
    std::vector<std::string> spoken;
    int attempts = 0;
    LazySynthesizer lazy([&]() -> std::unique_ptr<speech::Synthesizer> {
        if (++attempts == 1) throw std::runtime_error("the speech module cannot be loaded");
        return std::make_unique<FakeSynthesizer>(spoken);
    });
    EXPECT_THROW(lazy.speak_text_async("one"), std::runtime_error);
    lazy.speak_text_async("two");
    EXPECT_EQ(spoken, (std::vector<std::string>{"two"}));
}

class FakeSpeechFactory : public speech::SpeechServiceFactory {
  public:
    FakeSpeechFactory(RecognizerLog& log, std::vector<std::string>& spoken, std::string& key)
        : log_(log), spoken_(spoken), key_(key) {}
    std::unique_ptr<speech::ContinuousRecognizer> create_recognizer(
        const speech::SpeechConfig& config) override {
        key_ = config.subscription;
        return std::make_unique<FakeRecognizer>(log_);
    }
    std::unique_ptr<speech::Synthesizer> create_synthesizer(
        const speech::SpeechConfig& config) override {
        key_ = config.subscription;
        return std::make_unique<FakeSynthesizer>(spoken_);
    }

  private:
    RecognizerLog& log_;
    std::vector<std::string>& spoken_;
    std::string& key_;
};

// The session makes its synthesiser when it is built: the vendor is loaded only when it first
// speaks or listens, once, and hands its recognisers out directly from then on.
TEST(LazySpeechFactory, LoadsTheVendorAtTheFirstUseOnceWithTheSessionsConfig) {
    RecognizerLog log;
    std::vector<std::string> spoken;
    std::string key;
    std::atomic<int> loads{0};
    LazySpeechFactory factory([&] {
        ++loads;
        return std::make_unique<FakeSpeechFactory>(log, spoken, key);
    });
    speech::SpeechConfig config("the-key", "eastus");
    auto synthesizer = factory.create_synthesizer(config);
    auto first = factory.create_recognizer(config);
    EXPECT_EQ(loads, 0);
    synthesizer->speak_text_async("read this");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(key, "the-key");
    first->start_continuous_recognition();
    ASSERT_TRUE(wait_until([&] { return !log.get().empty(); }));
    first->stop_continuous_recognition();
    // Loaded now: the vendor's own recogniser, started on the caller's thread.
    auto second = factory.create_recognizer(config);
    EXPECT_EQ(dynamic_cast<LazyRecognizer*>(second.get()), nullptr);
    second->start_continuous_recognition();
    EXPECT_EQ(log.get(), (std::vector<std::string>{"start", "stop", "start"}));
    EXPECT_EQ(loads, 1);
}

TEST(LazySpeechFactory, AVendorThatCannotBeLoadedIsTriedAgainAtTheNextUse) {
    RecognizerLog log;
    std::vector<std::string> spoken;
    std::string key;
    int loads = 0;
    LazySpeechFactory factory([&]() -> std::unique_ptr<speech::SpeechServiceFactory> {
        if (++loads == 1) throw std::runtime_error("the speech module is missing");
        return std::make_unique<FakeSpeechFactory>(log, spoken, key);
    });
    auto synthesizer = factory.create_synthesizer(speech::SpeechConfig("k", "eastus"));
    EXPECT_THROW(synthesizer->speak_text_async("one"), std::runtime_error);
    synthesizer->speak_text_async("two");
    EXPECT_EQ(spoken, (std::vector<std::string>{"two"}));
}

}  // namespace
}  // namespace zuxa
