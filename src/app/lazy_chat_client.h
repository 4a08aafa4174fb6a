#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "ai/chat_client.h"

namespace zuxa {

// A chat-completions client made at its first request, so that the vendor's module (libcurl)
// is loaded by the first digest and not at start-up. Requests run on the scheduler and catch-up
// threads, which take the load; cancel and reset never wait for it. A client that cannot be
// made fails that request and is tried again by the next.
class LazyChatClient : public ai::ChatClient {
  public:
    using Create = std::function<std::unique_ptr<ai::ChatClient>()>;
    explicit LazyChatClient(Create create) : create_(std::move(create)) {}

    std::optional<std::string> create_chat_completion(const ai::ChatRequest& request) override;
    void cancel() override;
    void reset() override;

  private:
    std::shared_ptr<ai::ChatClient> _real();

    Create create_;
    std::mutex creating_;  // one client is made at a time
    std::mutex mutex_;     // guards real_ and cancelled_
    std::shared_ptr<ai::ChatClient> real_;
    bool cancelled_ = false;
};

}  // namespace zuxa
