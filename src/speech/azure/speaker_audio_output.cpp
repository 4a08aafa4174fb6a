/*
 * Plays one block of PCM through the default output device and reports the end through a handler.
 * play() first drops what was playing, then hands a memory buffer to a new sink, whose state
 * changes lead to finish(). The handler is called at most once for each play(), and stop()
 * discards it uncalled.
 */
#include "speech/azure/speaker_audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QTimer>

namespace zuxa::azure {

struct SpeakerAudioOutput::Impl {
    std::unique_ptr<QAudioSink> sink;
    std::unique_ptr<QBuffer> buffer;
    DoneHandler done;

    void finish(const std::string& error) {
        if (sink) sink->disconnect();
        // Moved out before the call, so a second finish() for the same playback finds no handler.
        DoneHandler d = std::move(done);
        done = nullptr;
        if (d) d(error);
    }
};

SpeakerAudioOutput::SpeakerAudioOutput() : impl_(std::make_unique<Impl>()) {}

SpeakerAudioOutput::~SpeakerAudioOutput() {
    stop();
}

void SpeakerAudioOutput::play(const WavAudio& audio, DoneHandler done) {
    stop();
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull()) {
        done("No speaker found: the system has no default audio output device");
        return;
    }
    QAudioFormat format;
    format.setSampleRate(audio.sample_rate);
    format.setChannelCount(audio.channels);
    format.setSampleFormat(audio.bits_per_sample == 8    ? QAudioFormat::UInt8
                           : audio.bits_per_sample == 32 ? QAudioFormat::Int32
                                                         : QAudioFormat::Int16);
    // Stored before start(), since the sink may change state while start() is still running.
    impl_->done = std::move(done);
    impl_->buffer = std::make_unique<QBuffer>();
    impl_->buffer->setData(QByteArray::fromStdString(audio.pcm));
    impl_->buffer->open(QIODevice::ReadOnly);
    impl_->sink = std::make_unique<QAudioSink>(output, format);
    Impl* impl = impl_.get();
    QObject::connect(
        impl->sink.get(), &QAudioSink::stateChanged, impl->sink.get(), [impl](QAudio::State state) {
            // The wait is the time a full sink buffer lasts plus 200 ms. durationForBytes() gives
            // microseconds: 9600 bytes at 24 kHz, 16-bit mono last 200000 us, so the timer runs
            // 400 ms.
            if (state == QAudio::IdleState) {
                // Idle means our data is handed over, not heard: stopping now
                // would cut off what the device still buffers.
                const qint64 buffered_ms =
                    impl->sink->format().durationForBytes(impl->sink->bufferSize()) / 1000;
                // The later stop() changes the state again; without this the handler above would
                // run a second time.
                impl->sink->disconnect();
                // The sink is the timer's context object, so a stop() that destroys the sink also
                // cancels the pending call.
                QTimer::singleShot(std::chrono::milliseconds(buffered_ms + 200), impl->sink.get(),
                                   [impl] {
                                       impl->sink->stop();
                                       impl->finish({});
                                   });
            } else if (state == QAudio::StoppedState && impl->sink->error() != QAudio::NoError) {
                impl->finish("The speaker stopped playing (error " +
                             std::to_string(static_cast<int>(impl->sink->error())) + ")");
            }
        });
    impl->sink->start(impl->buffer.get());
    if (impl->sink->error() != QAudio::NoError) {
        impl->finish("The speaker \"" + output.description().toStdString() +
                     "\" could not be opened");
    }
}

void SpeakerAudioOutput::stop() {
    if (impl_->sink) {
        impl_->sink->disconnect();
        impl_->sink->stop();
    }
    impl_->done = nullptr;
    // The sink goes before the buffer because it reads from it.
    impl_->sink.reset();
    impl_->buffer.reset();
}

}  // namespace zuxa::azure
