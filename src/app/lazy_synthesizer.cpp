/*
 * Makes the real synthesizer on the first speak_text_async, under the one lock that also covers
 * the handler.
 */
#include "app/lazy_synthesizer.h"

#include <stdexcept>

namespace zuxa {

void LazySynthesizer::speak_text_async(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!real_) {
        auto made = create_();
        if (!made) throw std::runtime_error("no speech synthesizer");
        // A handler set before the first speech was only stored, so it is handed over here.
        if (handler_) made->set_error_handler(handler_);
        real_ = std::move(made);
    }
    real_->speak_text_async(text);
}

void LazySynthesizer::set_error_handler(ErrorHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = handler;
    if (real_) real_->set_error_handler(std::move(handler));
}

}  // namespace zuxa
