/*
 * Runs a local HTTP server whose answers to POST requests come from a queue filled by the test.
 * The constructor binds a port and starts the listening thread; script() and push() fill the
 * queue, and the handler records a request, takes its reply and sends it. The handler threads and
 * the test share the queue and the record through one mutex, with one condition variable for
 * arrivals and for shutdown. stop() releases waiting handlers before it ends the server.
 */
#include "fakes/fake_chat_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace zuxa::fakes {

FakeChatServer::FakeChatServer() : server_(std::make_unique<httplib::Server>()) {
    // A hanging or delayed reply keeps its worker thread, so several are needed for later requests
    // to be answered meanwhile.
    server_->new_task_queue = [] { return new httplib::ThreadPool(8); };
    server_->Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
            // Recording the request and taking its reply under one lock keeps script order equal
            // to recorded order.
            std::unique_lock lock(mutex_);
            requests_.push_back({req.path,
                                 req.body,
                                 req.get_header_value("Authorization"),
                                 req.get_header_value("Content-Type"),
                                 {req.params.begin(), req.params.end()}});
            if (!script_.empty()) {
                last_ = script_.front();
                script_.pop_front();
            }
            // With nothing scripted yet, the answer is a completion whose content is "[]".
            reply = last_.value_or(completion("[]"));
            cv_.notify_all();
            if (reply.hang) {
                // Waiting releases the mutex, so other requests go on; arrivals wake this too, but
                // the predicate sends it back to sleep.
                cv_.wait(lock, [this] { return stopping_; });
                res.status = 503;
                return;
            }
            if (reply.delay.count() > 0) {
                cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
            }
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        res.set_content(reply.body, "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a loop that is already running.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeChatServer::~FakeChatServer() {
    stop();
}

std::string FakeChatServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
}

void FakeChatServer::script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    script_.assign(replies.begin(), replies.end());
    // Without this reset, an empty new script would go on repeating the old script's last reply.
    last_.reset();
}

void FakeChatServer::push(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

std::vector<FakeChatServer::Request> FakeChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeChatServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool FakeChatServer::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const {
    // Counts from the server's start, and a request counts before its reply is sent.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
}

void FakeChatServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor after an explicit stop(), ends here.
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        // Hanging handlers must wake first, because the server's loop waits for its workers before
        // the join below can finish.
        cv_.notify_all();
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeChatServer::completion_body(const std::optional<std::string>& content) {
    nlohmann::json message = {{"role", "assistant"}, {"refusal", nullptr}};
    message["content"] = content ? nlohmann::json(*content) : nlohmann::json(nullptr);
    const nlohmann::json body = {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"created", 1700000000},
        {"model", "gpt-4o"},
        {"choices",
         {{{"index", 0}, {"message", message}, {"logprobs", nullptr}, {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 10}, {"total_tokens", 20}}}};
    return body.dump();
}

FakeChatServer::Reply FakeChatServer::completion(const std::optional<std::string>& content) {
    Reply r;
    r.body = completion_body(content);
    return r;
}

FakeChatServer::Reply FakeChatServer::error(int status, const std::string& message,
                                            const std::string& type) {
    Reply r;
    r.status = status;
    r.body =
        nlohmann::json{
            {"error",
             {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}}
            .dump();
    return r;
}

}  // namespace zuxa::fakes
