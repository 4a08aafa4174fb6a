#pragma once

#include <string>
#include <vector>

namespace zuxa::platform {

// The names of the applications open right now: sorted by character codes, no duplicates.
class AppSnapshot {
  public:
    virtual ~AppSnapshot() = default;
    virtual std::vector<std::string> get_all_open_applications() = 0;
};

}  // namespace zuxa::platform
