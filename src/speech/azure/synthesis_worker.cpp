/*
 * Speaks queued texts one at a time: it posts the SSML for a text, parses the WAV answer, plays it
 * and then takes the next. speak() starts the chain when it is idle, and _next() clears the busy
 * flag once the queue is empty. A failure at any of these stages is logged, reported and followed
 * by the next text, so one bad text does not hold up the rest. The steps are linked by signals and
 * queued calls on the worker's own thread, not by waiting.
 */
#include "speech/azure/synthesis_worker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "shell/file_logger.h"
#include "speech/azure/cancellation_mapping.h"
#include "speech/azure/service_endpoints.h"
#include "speech/azure/speaker_audio_output.h"
#include "speech/azure/ssml.h"
#include "speech/azure/wav_audio.h"

namespace zuxa::azure {

namespace {

std::string status_text(int status) {
    switch (status) {
        case 400:
            return "bad request (400)";
        case 401:
            return "authentication error (401). Please check the speech key and region";
        case 403:
            return "forbidden (403). The key was refused or its quota is used up";
        case 415:
            return "unsupported content type (415)";
        case 429:
            return "too many requests (429)";
        case 502:
            return "bad gateway (502)";
        case 503:
            return "service unavailable (503)";
        default:
            return "HTTP status " + std::to_string(status);
    }
}

}  // namespace

SynthesisWorker::SynthesisWorker(speech::SpeechConfig config, SynthesizerOptions options,
                                 ErrorSink on_error)
    : config_(std::move(config)),
      options_(std::move(options)),
      on_error_(std::move(on_error)),
      network_(new QNetworkAccessManager(this)) {}

SynthesisWorker::~SynthesisWorker() {
    // The playback handler holds a pointer to this worker; SpeakerAudioOutput drops it in stop().
    if (output_) output_->stop();
}

void SynthesisWorker::speak(const std::string& text) {
    queue_.push_back(text);
    // While busy, the text just waits: the end of the current one, good or bad, calls _next().
    if (!busy_) _next();
}

void SynthesisWorker::_next() {
    if (queue_.empty()) {
        busy_ = false;
        return;
    }
    busy_ = true;
    const std::string text = std::move(queue_.front());
    queue_.pop_front();
    std::string url;
    try {
        url = synthesis_url(config_);
    } catch (const std::exception& e) {
        // _fail() moves on to the next text itself, so a host that is refused gives one report for
        // each queued text.
        _fail(std::string("Speech synthesis failed: ") + e.what());
        return;
    }
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    request.setRawHeader("Ocp-Apim-Subscription-Key",
                         QByteArray::fromStdString(config_.subscription));
    request.setRawHeader("Content-Type", "application/ssml+xml");
    request.setRawHeader("X-Microsoft-OutputFormat", "riff-24khz-16bit-mono-pcm");
    request.setRawHeader("User-Agent", "Zuxa");
    // A stalled transfer is cancelled after this time and still arrives in _on_reply(), as an
    // error without a status.
    request.setTransferTimeout(static_cast<int>(options_.request_timeout.count()));
    QNetworkReply* reply = network_->post(
        request, QByteArray::fromStdString(build_ssml(text, options_.voice, options_.language)));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { _on_reply(reply); });
}

void SynthesisWorker::_on_reply(QNetworkReply* reply) {
    // The reply is still emitting finished() here, so it is deleted later from the event loop.
    reply->deleteLater();
    // Stays 0 when no HTTP answer came, which separates a refusal by the service from a network
    // failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        if (status > 0) {
            _fail("Speech synthesis failed: " + status_text(status) + ".");
        } else if (reply->error() == QNetworkReply::OperationCanceledError ||
                   reply->error() == QNetworkReply::TimeoutError) {
            _fail("Speech synthesis failed: no answer from " + synthesis_host(config_) +
                  " within " + std::to_string(options_.request_timeout.count()) + " ms.");
        } else {
            // The network error text comes from outside this class, so keys are removed before it
            // is logged and shown.
            _fail("Speech synthesis failed: cannot reach " + synthesis_host(config_) + ": " +
                  _scrub(reply->errorString().toStdString()) + ".");
        }
        return;
    }
    const QByteArray body = reply->readAll();
    // The view borrows from body; parse() copies the samples, so the audio does not depend on it
    // afterwards.
    auto audio =
        WavAudio::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!audio) {
        _fail("Speech synthesis failed: the service returned audio in an unexpected format.");
        return;
    }
    // Created with the first audio to play, on the worker's thread, and reused for later texts.
    if (!output_) {
        output_ = options_.audio_output_factory ? options_.audio_output_factory()
                                                : std::make_unique<SpeakerAudioOutput>();
    }
    // The handler may also run inside this call. Queuing to this object keeps the output from
    // being restarted within its own callback, and the queued call is dropped if the worker is
    // destroyed first.
    output_->play(*audio, [this](const std::string& error) {
        // Called from inside play() on some failures: go on once play() has returned.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                if (!error.empty()) {
                    _fail("Speech playback failed: " + error);
                } else {
                    _next();
                }
            },
            Qt::QueuedConnection);
    });
}

std::string SynthesisWorker::_scrub(const std::string& text) const {
    std::vector<std::string> keys = options_.keys_to_scrub;
    // Works on a copy of the list, so the subscription key is not added to the options again with
    // every call.
    keys.push_back(config_.subscription);
    return scrub_keys(text, keys);
}

void SynthesisWorker::_fail(const std::string& message) {
    log(message, "ERROR");
    // busy_ is still true here, so a speak() from within the sink joins the queue instead of
    // starting a second request.
    if (on_error_) on_error_(message);
    _next();
}

}  // namespace zuxa::azure
