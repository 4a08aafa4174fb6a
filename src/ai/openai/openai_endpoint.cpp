/*
 * Turns a base URL into the chat-completions address: the fragment is dropped, the query set
 * aside, trailing slashes trimmed, and the query put back last.
 */
#include "ai/openai/openai_endpoint.h"

#include "ai/chat_error.h"
#include "text/ascii.h"

namespace zuxa::openai {

std::string chat_completions_url(const std::string& base_url) {
    std::string base = base_url;
    if (const auto hash = base.find('#'); hash != std::string::npos) base.erase(hash);
    std::string query;
    if (const auto mark = base.find('?'); mark != std::string::npos) {
        query = base.substr(mark);
        base.erase(mark);
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Without "://", find gives npos and npos + 3 wraps to 2, so two characters are compared and
    // refused.
    const std::string scheme = text::to_lower_ascii(base.substr(0, base.find("://") + 3));
    if (scheme != "http://" && scheme != "https://") {
        throw ai::ChatError(ai::ChatError::Kind::Setup,
                            "the base URL must start with http:// or https://");
    }
    return base + "/chat/completions" + (query == "?" ? "" : query);
}

}  // namespace zuxa::openai
