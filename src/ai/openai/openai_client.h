#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/chat_client.h"

namespace zuxa::openai {

struct OpenAIClientOptions {
    std::string api_key;
    // Secrets besides api_key (the speech key) that never reach an error text: the service's
    // error messages and libcurl's texts come from outside.
    std::vector<std::string> keys_to_scrub;
    std::string base_url = "https://api.openai.com/v1";
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{600'000};
    int max_retries = 2;
    // A server-given delay up to this is waited out: the requests run unattended (the
    // scheduler, the start-up catch-up), so a wait of minutes costs nobody anything. A request
    // asked to wait longer fails at once; its rows wait for a later run.
    std::chrono::milliseconds max_retry_after{300'000};
    // Waits `delay` before a retry; false when the wait was cut short. Empty: a real wait that
    // cancel() ends at once (tests record the delays instead of waiting them).
    std::function<bool(std::chrono::milliseconds delay)> retry_sleep;
    // An answer body larger than this is refused (a broken or hostile server).
    std::size_t max_response_bytes = 64u * 1024u * 1024u;
};

// POST {base_url}/chat/completions over libcurl, retrying the transient failures as the official
// clients do: 408, 409, 429, 5xx and connection failures, with backoff and Retry-After.
class OpenAIClient : public ai::ChatClient {
  public:
    // Throws ChatError(Setup) when the key is empty, the URL is not http(s) or libcurl fails.
    explicit OpenAIClient(OpenAIClientOptions options);
    ~OpenAIClient() override;
    OpenAIClient(const OpenAIClient&) = delete;
    OpenAIClient& operator=(const OpenAIClient&) = delete;

    std::optional<std::string> create_chat_completion(const ai::ChatRequest& request) override;
    void cancel() override;
    void reset() override;

    const OpenAIClientOptions& options() const { return options_; }

    // What the app hands to the AI processor: a client with `options` and the processor's key.
    static ai::ChatClientFactory factory(OpenAIClientOptions options);

    // The JSON body sent for a request.
    static std::string request_body(const ai::ChatRequest& request);
    // choices[0].message.content of a 2xx body; throws ChatError(BadAnswer).
    static std::optional<std::string> parse_content(const std::string& body);
    // The service's error.message of an error body, if it has one.
    static std::optional<std::string> error_message(const std::string& body);
    // The delay the server asks for (retry-after-ms, else retry-after in seconds or as an HTTP
    // date); nothing when it asks for none it can be read from.
    static std::optional<std::chrono::milliseconds> server_delay(
        const std::optional<std::string>& retry_after_ms,
        const std::optional<std::string>& retry_after);
    // Delay before retry number `retries_done` + 1: the server's delay when within
    // (0, max_retry_after], else min(0.5 s * 2^retries_done, 8 s) * jitter(0.75, 1].
    static std::chrono::milliseconds retry_delay(int retries_done,
                                                 const std::optional<std::string>& retry_after_ms,
                                                 const std::optional<std::string>& retry_after,
                                                 std::chrono::milliseconds max_retry_after);

  private:
    struct Attempt;
    Attempt _perform(const std::string& body);
    std::string _scrub(std::string text) const;
    bool _wait_cancellable(std::chrono::milliseconds delay);

    OpenAIClientOptions options_;
    std::string url_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::set<void*> active_;  // CURLM handles of the requests in flight
};

}  // namespace zuxa::openai
