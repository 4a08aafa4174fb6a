/*
 * Translates between request words and InstanceRequest in both directions through one table, and
 * derives the socket address and lock file from one folder, so starts that agree on the folder
 * meet at the same channel.
 */
#include "app/instance_channel.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "platform/runtime_folder.h"
#include "shell/utf8_path.h"

namespace zuxa {
namespace {

// The array size must equal the number of rows: a spare row would hold toggle with an empty word,
// and an empty line would then parse as toggle.
constexpr std::array<std::pair<InstanceRequest, std::string_view>, 4> REQUEST_WORDS{{
    {InstanceRequest::toggle, "toggle"},
    {InstanceRequest::show, "show"},
    {InstanceRequest::hide, "hide"},
    {InstanceRequest::quit, "quit"},
}};

}  // namespace

std::optional<InstanceRequest> parse_instance_request(std::string_view line) {
    // A client that ends its lines with CR LF means the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The match is exact: "show" is a request, "Show" and "show " are not.
    for (const auto& [request, word] : REQUEST_WORDS)
        if (line == word) return request;
    return std::nullopt;
}

std::string_view instance_request_word(InstanceRequest request) {
    for (const auto& [known, word] : REQUEST_WORDS)
        if (known == request) return word;
    return {};
}

std::filesystem::path instance_folder(const Settings::EnvLookup& env) {
    if (const auto chosen = env("ZUXA_RUNTIME_DIR"); chosen && !chosen->empty())
        return path_from_utf8(*chosen);
    std::string problem;
    const auto dir = platform::user_runtime_folder(problem);
    if (!dir) {
        throw std::runtime_error("no folder of this user's own for the single-instance lock (" +
                                 problem + ")");
    }
    return *dir;
}

std::string instance_channel_address(const std::filesystem::path& folder) {
    const std::u8string generic = folder.generic_u8string();
    std::string address(generic.begin(), generic.end());
    // Avoids a doubled separator: "/run/user/1000" gains a slash before the name, "/" does not.
    if (address.empty() || address.back() != '/') address += '/';
    return address + "zuxa.sock";
}

std::filesystem::path instance_lock_file(const std::filesystem::path& folder) {
    return folder / "zuxa.lock";
}

}  // namespace zuxa
