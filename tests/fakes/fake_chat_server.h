#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zuxa::fakes {

// A chat-completions service on 127.0.0.1 for tests: records every request and answers from a
// script (one reply per request, in order; the last one repeats when the script runs out).
class FakeChatServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::map<std::string, std::string> headers;
        std::chrono::milliseconds delay{0};
        bool hang = false;  // never answers; released when the server stops
    };

    struct Request {
        std::string path;
        std::string body;
        std::string authorization;
        std::string content_type;
        std::multimap<std::string, std::string> query;  // the parameters after "?"
    };

    FakeChatServer();
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // http://127.0.0.1:<port>/v1

    void script(std::vector<Reply> replies);
    void push(Reply reply);
    std::vector<Request> requests() const;
    std::size_t request_count() const;
    // Waits (with a deadline) until at least `n` requests have arrived.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const;
    void stop();

    // A 200 reply whose first choice carries `content` (nullopt: JSON null).
    static Reply completion(const std::optional<std::string>& content);
    // An error reply with the service's error body.
    static Reply error(int status, const std::string& message, const std::string& type = "error");
    // The completion JSON body the real service sends.
    static std::string completion_body(const std::optional<std::string>& content);

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::deque<Reply> script_;
    std::optional<Reply> last_;
    std::vector<Request> requests_;
    bool stopping_ = false;
};

}  // namespace zuxa::fakes
