#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zuxa {

// One task as the task reads return it, with the read-side defaults applied.
struct TaskRecord {
    std::int64_t id = 0;
    std::optional<std::int64_t> speech_log_id;
    std::string title;
    std::optional<std::string> description;
    std::string priority = "medium";
    std::string status = "pending";
    std::string category = "Work";
    std::string due;  // column due_date; "" when null or empty
    bool completed = false;
    std::string created_at;  // UTC, as stamped by the engine

    bool operator==(const TaskRecord&) const = default;
};

}  // namespace zuxa
