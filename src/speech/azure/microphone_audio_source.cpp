#include "speech/azure/microphone_audio_source.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QPointer>

#include <stdexcept>
#include <string>

#include "shell/file_logger.h"
#include "speech/azure/pcm_converter.h"

namespace zuxa::azure {

namespace {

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

struct MicrophoneAudioSource::Impl {
    std::unique_ptr<QAudioSource> source;
    // Owned by the source, which deletes it itself when the audio server goes away.
    QPointer<QIODevice> device;
    std::unique_ptr<PcmConverter> converter;
    PcmHandler on_pcm;
    ErrorHandler on_error;
    std::string converted;
    bool failed = false;
};

MicrophoneAudioSource::MicrophoneAudioSource() : impl_(std::make_unique<Impl>()) {}

MicrophoneAudioSource::~MicrophoneAudioSource() {
    stop();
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
    if (!format.isValid()) {
        throw std::runtime_error("The microphone \"" + input.description().toStdString() +
                                 "\" offers no usable audio format");
    }
    impl_->converter = std::make_unique<PcmConverter>(format.sampleRate(), format.channelCount(),
                                                      converter_format(format.sampleFormat()));
    impl_->on_pcm = std::move(on_pcm);
    impl_->on_error = std::move(on_error);
    impl_->failed = false;
    impl_->source = std::make_unique<QAudioSource>(input, format);
    // About 100 ms per read keeps the latency low without waking up too often.
    impl_->source->setBufferSize(format.bytesForDuration(200000));
    impl_->device = impl_->source->start();
    if (!impl_->device || impl_->source->error() != QAudio::NoError) {
        impl_->source.reset();
        throw std::runtime_error("The microphone \"" + input.description().toStdString() +
                                 "\" could not be opened");
    }
    Impl* impl = impl_.get();
    QObject::connect(impl->device, &QIODevice::readyRead, impl->source.get(), [impl] {
        if (!impl->device) return;
        const QByteArray data = impl->device->readAll();
        impl->converted.clear();
        impl->converter->convert(
            std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
            impl->converted);
        if (!impl->converted.empty() && impl->on_pcm) {
            impl->on_pcm(impl->converted.data(), impl->converted.size());
        }
    });
    QObject::connect(impl->source.get(), &QAudioSource::stateChanged, impl->source.get(),
                     [impl](QAudio::State state) {
                         if (impl->source == nullptr || impl->failed) return;
                         const QAudio::Error error = impl->source->error();
                         if (state == QAudio::StoppedState && error != QAudio::NoError) {
                             impl->failed = true;
                             if (impl->on_error) {
                                 impl->on_error("The microphone stopped delivering audio (error " +
                                                std::to_string(static_cast<int>(error)) + ")");
                             }
                         }
                     });
    log("Microphone opened: " + input.description().toStdString() + " (" +
            std::to_string(format.sampleRate()) + " Hz, " + std::to_string(format.channelCount()) +
            " channel(s))",
        "INFO");
}

void MicrophoneAudioSource::stop() {
    if (impl_->source == nullptr) return;
    impl_->source->disconnect();
    if (impl_->device) impl_->device->disconnect();
    impl_->device.clear();
    impl_->source->stop();
    impl_->source.reset();
    impl_->on_pcm = nullptr;
    impl_->on_error = nullptr;
}

}  // namespace zuxa::azure
