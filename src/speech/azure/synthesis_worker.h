#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "speech/azure/audio_output.h"
#include "speech/azure/synthesizer_options.h"
#include "speech/speech_service.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace zuxa::azure {

// Lives on the speech service thread: sends each text to the text-to-speech REST endpoint and
// plays the answers one after another.
class SynthesisWorker : public QObject {
    Q_OBJECT
  public:
    using ErrorSink = std::function<void(const std::string& message)>;

    SynthesisWorker(speech::SpeechConfig config, SynthesizerOptions options, ErrorSink on_error);
    ~SynthesisWorker() override;

    void speak(const std::string& text);

  private:
    void _next();
    void _on_reply(QNetworkReply* reply);
    void _fail(const std::string& message);
    // `text` without the subscription key or any key of the options.
    std::string _scrub(const std::string& text) const;

    speech::SpeechConfig config_;
    SynthesizerOptions options_;
    ErrorSink on_error_;
    QNetworkAccessManager* network_ = nullptr;
    std::unique_ptr<AudioOutput> output_;
    std::deque<std::string> queue_;
    bool busy_ = false;
};

}  // namespace zuxa::azure
