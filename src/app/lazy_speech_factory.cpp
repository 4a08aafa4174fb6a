/*
 * Puts off loading the speech vendor until something first needs it. Both create methods ask the
 * shared Vendor for its factory: if it is there, the vendor's own object is made, otherwise a lazy
 * one whose callback loads the factory later.
 */
#include "app/lazy_speech_factory.h"

#include <stdexcept>

#include "app/lazy_recognizer.h"
#include "app/lazy_synthesizer.h"

namespace zuxa {

LazySpeechFactory::LazySpeechFactory(Load load) : vendor_(std::make_shared<Vendor>()) {
    vendor_->load = std::move(load);
}

std::shared_ptr<speech::SpeechServiceFactory> LazySpeechFactory::Vendor::get() {
    // One load at a time, and never under the lock that loaded() takes on the window thread.
    std::lock_guard serial(loading);
    // A caller that waited on loading finds the factory here and does not load again. A load that
    // throws or gives null leaves factory unset, so the next call tries anew.
    if (auto factory_now = loaded()) return factory_now;
    std::shared_ptr<speech::SpeechServiceFactory> made = load();
    if (!made) throw std::runtime_error("no speech service");
    std::lock_guard lock(mutex);
    factory = made;
    return made;
}

std::shared_ptr<speech::SpeechServiceFactory> LazySpeechFactory::Vendor::loaded() {
    std::lock_guard lock(mutex);
    return factory;
}

std::unique_ptr<speech::ContinuousRecognizer> LazySpeechFactory::create_recognizer(
    const speech::SpeechConfig& config) {
    if (auto factory = vendor_->loaded()) return factory->create_recognizer(config);
    // The callback shares ownership of the Vendor and copies config, so it stays usable after this
    // factory is gone.
    return std::make_unique<LazyRecognizer>(
        [vendor = vendor_, config] { return vendor->get()->create_recognizer(config); });
}

std::unique_ptr<speech::Synthesizer> LazySpeechFactory::create_synthesizer(
    const speech::SpeechConfig& config) {
    if (auto factory = vendor_->loaded()) return factory->create_synthesizer(config);
    return std::make_unique<LazySynthesizer>(
        [vendor = vendor_, config] { return vendor->get()->create_synthesizer(config); });
}

}  // namespace zuxa
