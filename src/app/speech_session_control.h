#pragma once

#include "ui/main/session_control.h"

namespace zuxa {

class SpeechRecognizer;
namespace speech {
struct CancellationDetails;
}

// What the user can do after `details` ended recognition: the reason's remedy, then "press
// Stop, then Start".
std::string cancellation_remedy(const speech::CancellationDetails& details);

// The real dictation session as the main window sees it.
class SpeechSessionControl : public SessionControl {
  public:
    explicit SpeechSessionControl(SpeechRecognizer& session) : session_(session) {}
    bool running() const override;
    bool writing_enabled() const override;
    void set_writing_enabled(bool enabled) override;
    void start() override;
    void stop() override;
    void set_cancel_handler(std::function<void(const std::string& remedy)> handler) override;
    void set_reconnect_handler(std::function<void(bool retrying)> handler) override;
    bool on_record() const override;
    void set_on_record(bool on) override;
    void set_record_handler(std::function<void(bool)> handler) override;
    std::shared_ptr<Database> database() const override;

  private:
    SpeechRecognizer& session_;
};

}  // namespace zuxa
