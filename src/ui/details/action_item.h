#pragma once

#include <cstdint>
#include <string>

namespace zuxa {

// One action card's record: the stored action and the priority of its task.
struct ActionItem {
    std::int64_t id = 0;
    std::string title;
    std::string due;
    std::string status = "todo";
    bool completed = false;
    std::string priority = "medium";
};

}  // namespace zuxa
