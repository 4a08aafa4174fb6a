/*
 * Forwards input requests to the current way of typing and chooses another when the first one's
 * setup fails. Requests that type or scroll pass through _route() one at a time, and that lock
 * also covers refused_. The second mutex is held just to copy or swap current_, so interrupt()
 * need not wait for a request in progress. A null current_ means that no way worked, and the next
 * request chooses again.
 */
#include "platform/linux/settling_input.h"

namespace zuxa::platform {

SettlingInput::SettlingInput(std::unique_ptr<InputSynthesizer> chosen, std::string name,
                             std::vector<std::pair<std::string, std::string>> refused,
                             std::vector<InputPath> rest)
    : chosen_(std::move(chosen)),
      current_(chosen_),
      name_(std::move(name)),
      refused_(std::move(refused)),
      rest_(std::move(rest)) {}

// Returns a copy, which keeps the object alive for its caller even if current_ is replaced
// meanwhile.
std::shared_ptr<InputSynthesizer> SettlingInput::_current() {
    std::lock_guard lock(mutex_);
    return current_;
}

// A refused way becomes a factory that throws its recorded reason: with A refused and C left, the
// list is A, which throws at once, then C.
std::vector<InputPath> SettlingInput::_choice_again() const {
    std::vector<InputPath> paths;
    for (const auto& [name, why] : refused_) {
        paths.push_back(
            {name, [why = why]() -> std::unique_ptr<InputSynthesizer> { throw InputError(why); }});
    }
    paths.insert(paths.end(), rest_.begin(), rest_.end());
    return paths;
}

template <typename Request>
void SettlingInput::_route(const Request& request) {
    std::lock_guard one_at_a_time(request_mutex_);
    std::shared_ptr<InputSynthesizer> input = _current();
    if (input) {
        try {
            request(*input);
            return;
        } catch (const SetupFailed& error) {
            // Only the first choice is replaced here; a later input's failure, or one after
            // interrupt(), goes straight to the caller.
            if (input != chosen_ || interrupted_) throw;
            // The choice is made again as at the start, with this way refused for its reason;
            // the request that waited fails all the same: it was meant for this way.
            refused_.emplace_back(name_, error.what());
            std::shared_ptr<InputSynthesizer> next;
            try {
                next = first_working_input(_choice_again());
            } catch (const InputError&) {
                // Logged there; the next request asks again.
            }
            std::lock_guard lock(mutex_);
            current_ = std::move(next);
            throw;
        }
    }
    // Nothing typed since: asked again, as the session does while nothing types.
    input = first_working_input(_choice_again());
    {
        // Stored before the request runs, so the input is kept even if that request throws.
        std::lock_guard lock(mutex_);
        current_ = input;
    }
    request(*input);
}

void SettlingInput::type_text(const std::string& utf8) {
    _route([&](InputSynthesizer& input) { input.type_text(utf8); });
}

void SettlingInput::press_key(const std::string& name) {
    _route([&](InputSynthesizer& input) { input.press_key(name); });
}

void SettlingInput::press_copy() {
    _route([](InputSynthesizer& input) { input.press_copy(); });
}

void SettlingInput::scroll(int amount) {
    _route([&](InputSynthesizer& input) { input.scroll(amount); });
}

std::optional<std::uint64_t> SettlingInput::focused_window() {
    const std::shared_ptr<InputSynthesizer> input = _current();
    return input ? input->focused_window() : std::nullopt;
}

void SettlingInput::interrupt() {
    // Set before the inputs are woken, so that a setup failing because of it does not start
    // another choice.
    interrupted_ = true;
    if (const std::shared_ptr<InputSynthesizer> input = _current()) input->interrupt();
    chosen_->interrupt();
}

}  // namespace zuxa::platform
