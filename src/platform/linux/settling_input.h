#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/linux_backends.h"

namespace zuxa::platform {

// The way to type that was chosen, whose setup may still end in SetupFailed (the user declines
// the portal's dialog, or leaves it open): the request that waited for it fails with why, and
// the ways after it are tried then, as they would have been at the choice. `refused` are the
// ways before it and why each was refused, for the log line of the next choice.
class SettlingInput : public InputSynthesizer {
  public:
    SettlingInput(std::unique_ptr<InputSynthesizer> chosen, std::string name,
                  std::vector<std::pair<std::string, std::string>> refused,
                  std::vector<InputPath> rest);

    void type_text(const std::string& utf8) override;
    void press_key(const std::string& name) override;
    void press_copy() override;
    void scroll(int amount) override;
    std::optional<std::uint64_t> focused_window() override;
    void interrupt() override;

  private:
    template <typename Request>
    void _route(const Request& request);
    std::shared_ptr<InputSynthesizer> _current();
    // The ways refused so far, then the rest.
    std::vector<InputPath> _choice_again() const;

    std::mutex request_mutex_;  // one request at a time
    std::mutex mutex_;          // guards current_, which interrupt() reads from any thread
    std::shared_ptr<InputSynthesizer> chosen_;
    std::shared_ptr<InputSynthesizer> current_;
    const std::string name_;
    std::vector<std::pair<std::string, std::string>> refused_;
    const std::vector<InputPath> rest_;
    std::atomic<bool> interrupted_{false};  // quitting: no other way is chosen any more
};

}  // namespace zuxa::platform
