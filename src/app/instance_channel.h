#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/settings.h"

namespace zuxa {

// What a later start or `zuxa toggle|show|hide|quit` asks of the running program over its
// single-instance channel: one word and a line end per request, answered with one line.
enum class InstanceRequest { toggle, show, hide, quit };

// The request a line names (its line end already cut off); nullopt for anything else.
std::optional<InstanceRequest> parse_instance_request(std::string_view line);
std::string_view instance_request_word(InstanceRequest request);

// The running program's answers.
inline constexpr std::string_view INSTANCE_REPLY_DONE = "ok";
inline constexpr std::string_view INSTANCE_REPLY_UNKNOWN = "unknown";
// The window does not exist yet (the program still asks for its speech key, say).
inline constexpr std::string_view INSTANCE_REPLY_STARTING = "starting";
// A request line longer than this is no request.
inline constexpr std::size_t INSTANCE_REQUEST_MAX = 64;

// The folder of the lock and the socket: the user's runtime folder
// (platform::user_runtime_folder), which every start of the user agrees on whatever else the
// environment says, so that a start without XDG_RUNTIME_DIR (from cron, su, a service manager)
// still finds the running one. ZUXA_RUNTIME_DIR names another (tests give each run its own).
// Throws std::runtime_error when there is none that is safe to use.
std::filesystem::path instance_folder(const Settings::EnvLookup& env);

// The name the channel listens on in `folder` (UTF-8, '/' between the parts, as Qt writes
// paths on every system), and the lock file beside it.
std::string instance_channel_address(const std::filesystem::path& folder);
std::filesystem::path instance_lock_file(const std::filesystem::path& folder);

}  // namespace zuxa
