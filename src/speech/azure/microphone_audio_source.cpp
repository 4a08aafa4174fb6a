#include "speech/azure/microphone_audio_source.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "shell/file_logger.h"
#include "speech/azure/pcm_converter.h"

namespace zuxa::azure {

namespace {

std::atomic<int> g_opens_left_hanging{0};

// The capture thread, kept for the process's life: Qt's audio back end ties work of its own to
// the thread that opened a device (its reconnection to a restarted audio server among it), so a
// thread per capture would take that with it when it ends. Used on the service thread only.
QThread* g_capture_thread = nullptr;

void end_capture_thread() {
    QThread* thread = std::exchange(g_capture_thread, nullptr);
    if (thread == nullptr) return;
    thread->quit();
    if (thread->wait(1000)) delete thread;
}

QThread* capture_thread() {
    if (g_capture_thread == nullptr) {
        g_capture_thread = new QThread();
        g_capture_thread->setObjectName(QStringLiteral("microphone"));
        g_capture_thread->start();
        static const bool ended_with_the_application = [] {
            qAddPostRoutine(end_capture_thread);  // runs in ~QCoreApplication
            return true;
        }();
        (void)ended_with_the_application;
    }
    return g_capture_thread;
}

// A thread left inside an open is never used again, nor ended.
void abandon_capture_thread(QThread* thread) {
    if (g_capture_thread == thread) g_capture_thread = nullptr;
}

PcmConverter::SampleFormat converter_format(QAudioFormat::SampleFormat f) {
    switch (f) {
        case QAudioFormat::UInt8:
            return PcmConverter::SampleFormat::UInt8;
        case QAudioFormat::Int32:
            return PcmConverter::SampleFormat::Int32;
        case QAudioFormat::Float:
            return PcmConverter::SampleFormat::Float;
        default:
            return PcmConverter::SampleFormat::Int16;
    }
}

}  // namespace

// One capture, shared by the service thread (start, stop, the open's deadline) and the capture
// thread. The handlers are called under `mutex` and cleared by stop, so none runs after it.
struct MicrophoneAudioSource::Capture {
    enum class Open { Pending, Done, TimedOut };

    std::mutex mutex;
    PcmHandler on_pcm;
    ErrorHandler on_error;
    bool active = true;
    Open open = Open::Pending;

    QThread* thread = nullptr;
    QObject* context = nullptr;  // lives on the capture thread
    // On the capture thread only.
    std::unique_ptr<QAudioSource> source;
    // Owned by the source, which deletes it itself when the audio server goes away.
    QPointer<QIODevice> device;
    std::unique_ptr<PcmConverter> converter;
    std::string converted;
    bool failed = false;

    // With `mutex` held.
    void report_locked(const std::string& message) {
        if (active && on_error) on_error(message);
    }

    void close() {
        if (source) {
            source->disconnect();
            if (device) device->disconnect();
            device.clear();
            source->stop();
            source.reset();
        }
    }
};

MicrophoneAudioSource::MicrophoneAudioSource(std::chrono::milliseconds open_timeout)
    : open_timeout_(open_timeout) {}

MicrophoneAudioSource::~MicrophoneAudioSource() {
    stop();
}

int MicrophoneAudioSource::opens_left_hanging() {
    return g_opens_left_hanging.load();
}

void MicrophoneAudioSource::start(PcmHandler on_pcm, ErrorHandler on_error) {
    stop();
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    if (input.isNull()) {
        throw std::runtime_error(
            "No microphone found: the system has no default audio input device");
    }
    QAudioFormat wanted;
    wanted.setSampleRate(PcmConverter::TARGET_RATE);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    const QAudioFormat format = input.isFormatSupported(wanted) ? wanted : input.preferredFormat();
    const std::string name = input.description().toStdString();
    if (!format.isValid()) {
        throw std::runtime_error("The microphone \"" + name + "\" offers no usable audio format");
    }

    auto capture = std::make_shared<Capture>();
    capture->on_pcm = std::move(on_pcm);
    capture->on_error = std::move(on_error);
    capture->converter = std::make_unique<PcmConverter>(format.sampleRate(), format.channelCount(),
                                                        converter_format(format.sampleFormat()));
    capture->thread = capture_thread();
    capture->context = new QObject();
    capture->context->moveToThread(capture->thread);

    QMetaObject::invokeMethod(
        capture->context,
        [capture, input, format, name] {
            auto source = std::make_unique<QAudioSource>(input, format);
            // About 100 ms per read keeps the latency low without waking up too often.
            source->setBufferSize(format.bytesForDuration(200000));
            QIODevice* device = source->start();  // may never return: see the class comment
            std::unique_lock lock(capture->mutex);
            if (capture->open == Capture::Open::TimedOut) --g_opens_left_hanging;
            // stop() always follows, queued behind this.
            if (!capture->active || capture->open == Capture::Open::TimedOut) {
                // Stopped, or reported as failed, meanwhile.
                capture->open = Capture::Open::Done;
                lock.unlock();
                source->stop();
                source.reset();
                return;
            }
            capture->open = Capture::Open::Done;
            if (!device || source->error() != QAudio::NoError) {
                capture->report_locked("The microphone \"" + name + "\" could not be opened");
                lock.unlock();
                source.reset();
                return;
            }
            capture->source = std::move(source);
            capture->device = device;
            lock.unlock();
            Capture* c = capture.get();  // lives as long as its source
            QObject::connect(device, &QIODevice::readyRead, c->source.get(), [c] {
                if (!c->device) return;
                const QByteArray data = c->device->readAll();
                c->converted.clear();
                c->converter->convert(
                    std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
                    c->converted);
                std::lock_guard guard(c->mutex);
                if (c->active && c->on_pcm && !c->converted.empty())
                    c->on_pcm(c->converted.data(), c->converted.size());
            });
            QObject::connect(c->source.get(), &QAudioSource::stateChanged, c->source.get(),
                             [c](QAudio::State state) {
                                 if (c->source == nullptr || c->failed) return;
                                 const QAudio::Error error = c->source->error();
                                 if (state != QAudio::StoppedState || error == QAudio::NoError)
                                     return;
                                 c->failed = true;
                                 std::lock_guard guard(c->mutex);
                                 c->report_locked(
                                     "The microphone was lost: it stopped delivering audio "
                                     "(error " +
                                     std::to_string(static_cast<int>(error)) + ")");
                             });
            log("Microphone opened: " + name + " (" + std::to_string(format.sampleRate()) +
                    " Hz, " + std::to_string(format.channelCount()) + " channel(s))",
                "INFO");
        },
        Qt::QueuedConnection);

    // On the service thread, whose event loop runs the timer.
    std::weak_ptr<Capture> watched = capture;
    QTimer::singleShot(open_timeout_, [watched, name, timeout = open_timeout_] {
        const auto c = watched.lock();
        if (!c) return;
        std::lock_guard lock(c->mutex);
        if (c->open != Capture::Open::Pending) return;
        c->open = Capture::Open::TimedOut;
        ++g_opens_left_hanging;
        abandon_capture_thread(c->thread);
        log("Microphone \"" + name + "\": the device open has not returned after " +
                std::to_string(timeout.count()) + " ms; its thread is left behind",
            "ERROR");
        c->report_locked("The microphone \"" + name + "\" did not open within " +
                         std::to_string(timeout.count()) +
                         " ms: the audio server no longer offers it, or does not answer");
    });
    capture_ = std::move(capture);
}

void MicrophoneAudioSource::stop() {
    if (!capture_) return;
    const std::shared_ptr<Capture> capture = std::move(capture_);
    {
        std::lock_guard lock(capture->mutex);
        capture->active = false;
        capture->on_pcm = nullptr;
        capture->on_error = nullptr;
    }
    // Queued behind the open: a capture thread still inside it never gets here.
    QMetaObject::invokeMethod(
        capture->context,
        [capture] {
            capture->close();
            capture->context->deleteLater();
        },
        Qt::QueuedConnection);
}

}  // namespace zuxa::azure
