#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/database.h"
#include "support/temp_dir.h"

namespace zuxa::testing {

// A real store on a fresh SQLite file in a temporary folder, with direct writes for rows stamped
// at chosen local times.
class TempStore {
  public:
    explicit TempStore(std::chrono::milliseconds busy_timeout = Database::DEFAULT_BUSY_TIMEOUT);
    ~TempStore();

    Database& db() { return *db_; }

    std::int64_t add_log(const std::string& text, const std::string& timestamp,
                         const std::optional<std::string>& apps = std::nullopt);
    bool log_processed(std::int64_t id);
    std::int64_t count(const std::string& table);
    // processed flag of a run row; nullopt when the row is absent.
    std::optional<int> run_processed(const std::string& scheduled_time);
    std::optional<std::int64_t> run_logs(const std::string& scheduled_time);
    // One text value of a query with no parameters (null gives nullopt).
    std::optional<std::string> text(const std::string& sql);
    // Runs statements without a result, e.g. to arrange a trigger; throws on failure.
    void exec(const std::string& sql);

  private:
    test::TempDir dir_;
    std::unique_ptr<Database> db_;
};

}  // namespace zuxa::testing
