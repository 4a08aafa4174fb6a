#pragma once

#include <string>

namespace zuxa::openai {

// {base_url}/chat/completions: the operation's path goes on the base's path, a query (an API
// version, say) stays after it, a fragment never reaches the server. Throws ChatError(Setup)
// for a base that is not http(s). Kept apart from the client so that a base can be checked
// without loading libcurl.
std::string chat_completions_url(const std::string& base_url);

}  // namespace zuxa::openai
