/*
 * Sends a chat-completions request over libcurl and retries failures that may pass.
 * create_chat_completion builds the JSON body once, then loops: _perform makes one attempt and
 * sorts its result into an Outcome, and the loop returns the parsed text, throws a ChatError, or
 * waits and tries again. The wait comes from the service's retry headers when they are usable,
 * otherwise from a growing random backoff. cancelled_ and active_ are shared between threads under
 * mutex_; cancel() sets the flag and wakes both running transfers and waiting retries, and the
 * flag holds until reset().
 */
#include "ai/openai/openai_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "ai/chat_error.h"
#include "ai/openai/openai_endpoint.h"
#include "shell/file_logger.h"
#include "shell/number_text.h"
#include "text/ascii.h"

namespace zuxa::openai {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

const char* const SERVICE = "the language-model service";

// Starts libcurl once per process, whichever thread comes first. The result is kept in a static,
// so after a failed start every later client also throws instead of running on an uninitialised
// library.
void global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) {
        throw ai::ChatError(ai::ChatError::Kind::Setup,
                            std::string("libcurl could not start: ") + curl_easy_strerror(result));
    }
}

// Error texts end up in log lines: keep them to one short printable line.
std::string one_line(const std::string& s, std::size_t max_chars) {
    // The limit counts bytes before the dots, so a limit of 200 gives at most 203. Line breaks and
    // tabs become spaces, and trimming comes last so that the ends are free of them.
    std::string out;
    for (char c : s) {
        if (out.size() >= max_chars) {
            out += "...";
            break;
        }
        out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return text::trim(out);
}

// Connection and transfer failures that another try may get past. Everything else, such as a
// malformed URL or the write error raised by on_write, would fail the same way again.
bool retryable_transport(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// Request timeout, conflict, too many requests and server errors. Other 4xx answers blame the
// request itself, so repeating it is pointless unless the x-should-retry header says otherwise.
bool retryable_status(long status) {
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

// What on_write needs for one attempt. body points into the Attempt, which must outlive the
// transfer; too_large lets _perform tell a body over the cap from a real write failure.
struct WriteState {
    std::string* body;
    std::size_t cap;
    bool too_large = false;
};

// libcurl may call this many times per answer, so the cap is checked against the running total
// before appending. A body of exactly cap bytes is still accepted.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<WriteState*>(user);
    const std::size_t n = size * count;
    if (state->body->size() + n > state->cap) {
        state->too_large = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    state->body->append(data, n);
    return n;
}

// The retry headers of the latest response. A missing header stays nullopt, which differs from one
// that was sent empty.
struct HeaderState {
    std::optional<std::string> retry_after_ms;
    std::optional<std::string> retry_after;
    std::optional<std::string> should_retry;
};

// libcurl passes one header line per call, not null-terminated, hence the string_view with an
// explicit length. Returning anything but n would abort the transfer, so lines of no interest also
// return n.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<HeaderState*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        *state = HeaderState{};  // a new response (after 100 Continue or a retry inside libcurl)
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string name =
        text::to_lower_ascii(text::trim_view(line.substr(0, colon), text::HEADER_WHITE_SPACE));
    const std::string value = text::trim(line.substr(colon + 1), text::HEADER_WHITE_SPACE);
    if (name == "retry-after-ms") state->retry_after_ms = value;
    if (name == "retry-after") state->retry_after = value;
    if (name == "x-should-retry") state->should_retry = text::to_lower_ascii(value);
    return n;
}

}  // namespace

// The result of one try. The defaults describe a transport failure that is not retried, so an
// early return from _perform only has to fill in error. status and headers matter once the service
// has answered, while body may hold a partial answer.
struct OpenAIClient::Attempt {
    enum class Outcome { Ok, Http, Transport, Cancelled, TooLarge };
    Outcome outcome = Outcome::Transport;
    long status = 0;
    std::string body;
    std::string error;  // transport failure text
    bool retryable = false;
    HeaderState headers;
};

OpenAIClient::OpenAIClient(OpenAIClientOptions options) : options_(std::move(options)) {
    if (options_.api_key.empty()) {
        throw ai::ChatError(ai::ChatError::Kind::Setup, "no API key given");
    }
    url_ = chat_completions_url(options_.base_url);
    global_init();
}

OpenAIClient::~OpenAIClient() = default;

// Builds the JSON once per call; every retry sends the same bytes.
std::string OpenAIClient::request_body(const ai::ChatRequest& request) {
    json messages = json::array();
    for (const auto& m : request.messages) {
        messages.push_back({{"role", m.role}, {"content", m.content}});
    }
    const json body = {{"model", request.model},
                       {"messages", std::move(messages)},
                       {"temperature", request.temperature},
                       {"max_tokens", request.max_tokens}};
    // Replacement characters instead of a throw for text that is not valid UTF-8.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Checks each level before reading it, so an answer of an unexpected shape becomes a ChatError of
// kind BadAnswer instead of a JSON library exception. Missing content counts as null.
std::optional<std::string> OpenAIClient::parse_content(const std::string& body) {
    json parsed;
    try {
        parsed = json::parse(body);
    } catch (const json::exception& e) {
        throw ai::ChatError(ai::ChatError::Kind::BadAnswer,
                            std::string("unreadable answer from ") + SERVICE + ": " + e.what());
    }
    const auto bad = [](const std::string& what) {
        return ai::ChatError(ai::ChatError::Kind::BadAnswer,
                             std::string("answer from ") + SERVICE + " " + what);
    };
    if (!parsed.is_object() || !parsed.contains("choices") || !parsed["choices"].is_array() ||
        parsed["choices"].empty()) {
        throw bad("has no choices");
    }
    const json& first = parsed["choices"][0];
    if (!first.is_object() || !first.contains("message") || !first["message"].is_object()) {
        throw bad("has no message in its first choice");
    }
    const json& message = first["message"];
    if (!message.contains("content") || message["content"].is_null()) return std::nullopt;
    if (!message["content"].is_string()) throw bad("has a message content that is not text");
    return message["content"].get<std::string>();
}

// Reads the service's own explanation from an error body, given either as {"error": "text"} or as
// {"error": {"message": "text"}}. Parsing does not throw here, because error bodies are often HTML
// or plain text; nullopt makes the caller quote the raw body.
std::optional<std::string> OpenAIClient::error_message(const std::string& body) {
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto it = parsed.find("error");
    if (it == parsed.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
        const auto m = it->find("message");
        if (m != it->end() && m->is_string()) return m->get<std::string>();
    }
    return std::nullopt;
}

// The wait the service asks for. The millisecond header wins when it parses; otherwise retry-after
// is read as seconds, then as an HTTP date. A value of 2 seconds gives 2000 ms.
std::optional<milliseconds> OpenAIClient::server_delay(
    const std::optional<std::string>& retry_after_ms,
    const std::optional<std::string>& retry_after) {
    std::optional<double> server_ms;
    if (retry_after_ms) server_ms = number_text::parse_decimal(*retry_after_ms);
    if (!server_ms && retry_after) {
        if (const auto seconds = number_text::parse_decimal(*retry_after)) {
            server_ms = *seconds * 1000.0;
        } else {
            // A date is turned into the time left from now, which is negative when it has already
            // passed.
            const std::time_t when = curl_getdate(retry_after->c_str(), nullptr);
            if (when != -1) server_ms = std::difftime(when, std::time(nullptr)) * 1000.0;
        }
    }
    // A day is far beyond any cap, and keeps the conversion in range.
    if (!server_ms || !std::isfinite(*server_ms)) return std::nullopt;
    // Rounds up so that the client never comes back a fraction too early. Negative values stop at
    // -1, which retry_delay treats as no usable request.
    return milliseconds(static_cast<long long>(std::ceil(std::clamp(*server_ms, -1.0, 864e5))));
}

// Takes the service's wait if it is positive and within max_retry_after, otherwise a backoff that
// doubles from half a second up to 8 seconds.
milliseconds OpenAIClient::retry_delay(int retries_done,
                                       const std::optional<std::string>& retry_after_ms,
                                       const std::optional<std::string>& retry_after,
                                       milliseconds max_retry_after) {
    const auto server = server_delay(retry_after_ms, retry_after);
    if (server && server->count() > 0 && *server <= max_retry_after) return *server;
    // One generator per thread, so concurrent requests need no lock for it.
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double base = std::min(0.5 * std::pow(2.0, retries_done), 8.0);
    // Takes off up to a quarter at random, so that clients that failed together do not return
    // together. The first retry waits 375 to 500 ms; from the fifth on it is 6 to 8 s.
    const double jitter = 1.0 - 0.25 * unit(rng);
    return milliseconds(static_cast<long long>(base * jitter * 1000.0));
}

// Masks the client's own key and those in keys_to_scrub, since error texts may quote what the
// service or libcurl sent back.
std::string OpenAIClient::_scrub(std::string text) const {
    std::vector<std::string> keys = options_.keys_to_scrub;
    keys.push_back(options_.api_key);
    for (const std::string& key : keys) {
        if (key.size() < 4) continue;  // too short to tell from ordinary text
        // Goes on searching behind the three asterisks just written.
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 3)) {
            text.replace(pos, key.size(), "***");
        }
    }
    return text;
}

// Makes one attempt and reports its result in the Attempt instead of throwing. A multi handle
// drives the single easy handle because curl_multi_poll can be woken from another thread, which a
// blocking curl_easy_perform does not offer.
OpenAIClient::Attempt OpenAIClient::_perform(const std::string& body) {
    Attempt attempt;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        attempt.error = "libcurl could not create a request";
        return attempt;
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    WriteState write{&attempt.body, options_.max_response_bytes};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: Bearer " + options_.api_key).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    // An empty Expect header stops libcurl from asking for a 100 Continue and waiting for it
    // before sending a larger body.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which do not work in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so body must stay alive and unchanged until the transfer
    // ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Zuxa");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &write);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &attempt.headers);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);

    bool cancelled = false;
    {
        // Reading the flag and registering the handle under one lock leaves no gap: cancel()
        // either finds this handle in active_ or has already set the flag seen here.
        std::lock_guard lock(mutex_);
        cancelled = cancelled_;
        if (!cancelled) active_.insert(multi);
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    if (!cancelled) {
        curl_multi_add_handle(multi, easy);
        int running = 1;
        while (true) {
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc == CURLM_OK && running > 0) {
                // Wakes early on data, on a timer of libcurl's, or on cancel().
                mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
            {
                // Checked after every wake-up, because a wake-up alone does not tell whether data
                // came or cancel() was called.
                std::lock_guard lock(mutex_);
                if (cancelled_) {
                    cancelled = true;
                    break;
                }
            }
            // A failure of the multi interface itself leaves its text in error and retryable
            // false, so the request ends without another try unless cancellation takes precedence.
            if (mc != CURLM_OK) {
                attempt.error = curl_multi_strerror(mc);
                break;
            }
            if (running == 0) break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        {
            // Must come before curl_multi_cleanup below, or cancel() could wake a handle that has
            // been freed.
            std::lock_guard lock(mutex_);
            active_.erase(multi);
        }
        curl_multi_remove_handle(multi, easy);
    }

    if (cancelled) {
        attempt.outcome = Attempt::Outcome::Cancelled;
    } else if (write.too_large) {
        // Tested before the libcurl result, which is only a write error here and would hide the
        // reason.
        attempt.outcome = Attempt::Outcome::TooLarge;
    } else if (done && result == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &attempt.status);
        if (attempt.status >= 200 && attempt.status < 300) {
            attempt.outcome = Attempt::Outcome::Ok;
        } else {
            attempt.outcome = Attempt::Outcome::Http;
            attempt.retryable = retryable_status(attempt.status);
        }
    } else if (attempt.error.empty()) {
        attempt.outcome = Attempt::Outcome::Transport;
        attempt.retryable = retryable_transport(result);
        // The error buffer usually says more than the generic text for the code, but libcurl may
        // leave it empty.
        attempt.error = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
    }
    // The easy handle only borrows the header list, so the list is freed once the transfer is
    // over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return attempt;
}

// Returns true when the whole delay has passed and false when cancelled. The predicate is checked
// before sleeping, so a cancel() that came before this call is not missed.
bool OpenAIClient::_wait_cancellable(milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, delay, [this] { return cancelled_; });
}

// Runs attempts until one succeeds, fails for good or is cancelled. retries counts the tries
// already repeated, so max_retries of 2 allows three attempts in all.
std::optional<std::string> OpenAIClient::create_chat_completion(const ai::ChatRequest& request) {
    const std::string body = request_body(request);
    for (int retries = 0;; ++retries) {
        Attempt attempt = _perform(body);
        using Outcome = Attempt::Outcome;
        const std::string attempts =
            retries > 0 ? " (after " + std::to_string(retries + 1) + " attempts)" : "";
        switch (attempt.outcome) {
            case Outcome::Ok:
                try {
                    return parse_content(attempt.body);
                } catch (const ai::ChatError& e) {
                    // The parser quotes what it last read of the body.
                    throw ai::ChatError(e.kind(), _scrub(e.what()), e.status());
                }
            case Outcome::Cancelled:
                throw ai::ChatError(ai::ChatError::Kind::Cancelled,
                                    std::string("the request to ") + SERVICE + " was cancelled");
            case Outcome::TooLarge:
                throw ai::ChatError(ai::ChatError::Kind::BadAnswer,
                                    std::string("the answer from ") + SERVICE + " is larger than " +
                                        std::to_string(options_.max_response_bytes) + " bytes");
            case Outcome::Http:
            case Outcome::Transport:
                break;
        }
        bool retry = attempt.retryable;
        // The service's explicit word overrides the status table in both directions; values other
        // than true and false change nothing.
        if (attempt.outcome == Outcome::Http && attempt.headers.should_retry) {
            if (*attempt.headers.should_retry == "true") retry = true;
            if (*attempt.headers.should_retry == "false") retry = false;
        }
        // Trying sooner than the service asks is refused again: such a request ends here.
        const auto asked =
            server_delay(attempt.headers.retry_after_ms, attempt.headers.retry_after);
        const bool asked_too_long = retry && asked && *asked > options_.max_retry_after;
        if (!retry || retries >= options_.max_retries || asked_too_long) {
            std::string wait;
            if (asked_too_long) {
                // Rounds the requested wait up to whole seconds: 61200 ms is reported as 62 s.
                wait = "; it asks to wait " + std::to_string((asked->count() + 999) / 1000) +
                       " s before another try, longer than the " +
                       std::to_string(options_.max_retry_after.count() / 1000) +
                       " s this client waits";
            }
            if (attempt.outcome == Outcome::Http) {
                std::string detail;
                if (const auto message = error_message(attempt.body)) {
                    detail = one_line(*message, 500);
                } else {
                    detail = one_line(attempt.body, 200);
                }
                if (detail.empty()) detail = "(no error message)";
                throw ai::ChatError(ai::ChatError::Kind::Http,
                                    _scrub("HTTP " + std::to_string(attempt.status) + " from " +
                                           SERVICE + attempts + ": " + detail + wait),
                                    static_cast<int>(attempt.status));
            }
            throw ai::ChatError(ai::ChatError::Kind::Transport,
                                _scrub(std::string("could not reach ") + SERVICE + attempts + ": " +
                                       one_line(attempt.error, 300) + wait));
        }
        const milliseconds delay =
            retry_delay(retries, attempt.headers.retry_after_ms, attempt.headers.retry_after,
                        options_.max_retry_after);
        // The backoff stays at or below 8 s, so a delay this long can only come from the service.
        if (asked && delay >= milliseconds(10'000)) {
            zuxa::log(std::string("The request to ") + SERVICE + " waits " +
                          std::to_string((delay.count() + 999) / 1000) +
                          " s before another try, as the service asks",
                      "INFO");
        }
        // A retry_sleep given in the options replaces the real wait and must return false to
        // signal cancellation.
        const bool waited =
            options_.retry_sleep ? options_.retry_sleep(delay) : _wait_cancellable(delay);
        if (!waited) {
            throw ai::ChatError(ai::ChatError::Kind::Cancelled,
                                std::string("the request to ") + SERVICE + " was cancelled");
        }
    }
}

// The returned function copies the stored options on each call and sets the key in the copy, so
// one factory can make clients for different keys.
ai::ChatClientFactory OpenAIClient::factory(OpenAIClientOptions options) {
    return [options = std::move(options)](const std::string& api_key) {
        OpenAIClientOptions client_options = options;
        client_options.api_key = api_key;
        return std::make_unique<OpenAIClient>(std::move(client_options));
    };
}

// The flag is set before the wake-ups, so whoever wakes finds it true. Holding mutex_ also keeps
// each handle in active_ alive while it is being woken.
void OpenAIClient::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (void* multi : active_) curl_multi_wakeup(static_cast<CURLM*>(multi));
    cv_.notify_all();
}

// Lets later requests through again. Nothing is woken, and calls that have already seen the flag
// still end as cancelled.
void OpenAIClient::reset() {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
}

}  // namespace zuxa::openai
