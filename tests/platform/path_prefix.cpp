/*
 * Changes PATH for the whole process on construction and puts the saved value back on destruction,
 * so such objects must end in reverse order.
 */
#include "platform/path_prefix.h"

#include <cstdlib>

namespace zuxa::test {

PathPrefix::PathPrefix(const std::string& folder, bool replace) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    const std::string value = replace ? folder : folder + ":" + old_;
    ::setenv("PATH", value.c_str(), 1);
}

PathPrefix::~PathPrefix() {
    ::setenv("PATH", old_.c_str(), 1);
}

}  // namespace zuxa::test
