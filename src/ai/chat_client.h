#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuxa::ai {

struct ChatMessage {
    std::string role;
    std::string content;
};

// One chat-completions call. Only these parameters are ever sent.
struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    double temperature = 0.5;
    int max_tokens = 6000;
};

// A chat-completions service. Implementations may be used from several threads at once.
class ChatClient {
  public:
    virtual ~ChatClient() = default;

    // The text of choices[0].message.content; nullopt when the service sent null there.
    // Throws ChatError when the request fails or is cancelled.
    virtual std::optional<std::string> create_chat_completion(const ChatRequest& request) = 0;

    // Makes every request in flight, and every later one until reset(), fail at once.
    virtual void cancel() = 0;
    virtual void reset() = 0;
};

// Makes the client for a language-model key; the app picks the implementation (ai/openai/
// today). Returning null means no client facility is available; throwing means the client
// could not be made.
using ChatClientFactory = std::function<std::unique_ptr<ChatClient>(const std::string& api_key)>;

}  // namespace zuxa::ai
