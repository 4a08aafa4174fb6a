#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuxa {

// One action item of an extraction, as it is to be stored.
struct ExtractedAction {
    std::optional<std::string> title;
    std::optional<std::string> status = "todo";
    std::optional<std::string> due_date;
};

// One task of an extraction with its action items, as they are to be stored.
struct ExtractedTask {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> priority = "medium";
    std::optional<std::string> status = "pending";
    std::optional<std::string> category = "Work";
    std::optional<std::string> due_date;
    std::vector<ExtractedAction> actions;
};

// The ids given to one ExtractedTask and to each of its actions, in the same order; nullopt for
// an item that was not stored.
struct SavedTaskIds {
    std::optional<std::int64_t> task_id;
    std::vector<std::optional<std::int64_t>> action_ids;

    bool operator==(const SavedTaskIds&) const = default;
};

}  // namespace zuxa
