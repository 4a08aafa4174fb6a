#pragma once

#include "ui/main/session_control.h"

namespace zuxa {

class SpeechRecognizer;

// The real dictation session as the main window sees it.
class SpeechSessionControl : public SessionControl {
  public:
    explicit SpeechSessionControl(SpeechRecognizer& session) : session_(session) {}
    bool running() const override;
    bool writing_enabled() const override;
    void set_writing_enabled(bool enabled) override;
    void start() override;
    void stop() override;
    void set_cancel_handler(std::function<void()> handler) override;
    bool on_record() const override;
    void set_on_record(bool on) override;
    void set_record_handler(std::function<void(bool)> handler) override;
    std::shared_ptr<Database> database() const override;

  private:
    SpeechRecognizer& session_;
};

}  // namespace zuxa
