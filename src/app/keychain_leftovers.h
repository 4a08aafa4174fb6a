#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zuxa {

// Why the system keychain still holds `entry` after QtKeychain reported it deleted; nothing when
// it holds none or cannot be asked. Each system has its own file (CMake picks it).
std::optional<std::string> keychain_left_behind(const std::string& entry,
                                                std::chrono::milliseconds timeout);

}  // namespace zuxa
