/*
 * Forwards to a real client that _real() makes on demand. Cancel and reset copy the pointer under
 * mutex_ and call the client after releasing it.
 */
#include "app/lazy_chat_client.h"

#include "ai/chat_error.h"

namespace zuxa {

std::optional<std::string> LazyChatClient::create_chat_completion(const ai::ChatRequest& request) {
    return _real()->create_chat_completion(request);
}

void LazyChatClient::cancel() {
    std::shared_ptr<ai::ChatClient> real;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        real = real_;
    }
    if (real) real->cancel();
}

void LazyChatClient::reset() {
    std::shared_ptr<ai::ChatClient> real;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = false;
        real = real_;
    }
    if (real) real->reset();
}

std::shared_ptr<ai::ChatClient> LazyChatClient::_real() {
    {
        std::lock_guard lock(mutex_);
        if (real_) return real_;
    }
    std::lock_guard creating(creating_);
    {
        std::lock_guard lock(mutex_);
        // A second look: another request may have made the client while this one waited for
        // creating_.
        if (real_) return real_;
    }
    std::shared_ptr<ai::ChatClient> made = create_();
    if (!made) throw ai::ChatError(ai::ChatError::Kind::Setup, "no chat-completions client");
    // A cancel while it was made holds for it too.
    std::lock_guard lock(mutex_);
    // Flag and pointer are handled under one lock, so a concurrent cancel either is seen here or
    // finds real_ set.
    if (cancelled_) made->cancel();
    real_ = made;
    return made;
}

}  // namespace zuxa
