#pragma once

#include <memory>

#include "shell/settings.h"
#include "ui/main/ai_control.h"

namespace zuxa {

class AIProcessor;

// The real AI processor as the main window sees it. Keeps the store alive as long as the
// processor (the catch-up thread may outlive the window by a little).
class AiProcessorControl : public AiControl {
  public:
    AiProcessorControl(std::shared_ptr<Database> database,
                       std::function<void(const std::string&)> callback, const Settings& settings);
    ~AiProcessorControl() override;

    bool is_available() override;
    int check_and_process_missed_runs() override;
    void start_scheduler() override;
    void log_schedule_info() override;
    void stop_scheduler() override;
    std::string next_run_time() override;

    // The factory start-up hands to the main window.
    static AiFactory factory(const Settings& settings);

  private:
    std::shared_ptr<Database> database_;
    std::unique_ptr<AIProcessor> processor_;
};

}  // namespace zuxa
