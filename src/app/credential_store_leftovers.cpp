#include "app/keychain_leftovers.h"

namespace zuxa {

// The Credential Manager and the macOS Keychain delete an entry or report why they did not, so
// QtKeychain's answer is the whole answer there.
std::optional<std::string> keychain_left_behind(const std::string&, std::chrono::milliseconds) {
    return std::nullopt;
}

}  // namespace zuxa
