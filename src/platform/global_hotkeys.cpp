/*
 * Registers a set of hotkeys one by one through the derived class's register_hotkey, then hands
 * the results over in a single call.
 */
#include "platform/global_hotkeys.h"

#include <exception>

#include "platform/hotkey_combination.h"

namespace zuxa::platform {

void GlobalHotkeys::register_hotkeys(std::vector<HotkeyBinding> bindings,
                                     HotkeyResults on_results) {
    std::vector<HotkeyResult> results;
    // Each on its own: one combination held by another program leaves the others working.
    for (HotkeyBinding& binding : bindings) {
        HotkeyResult result{binding.id, false, {}, {}};
        try {
            result.bound =
                register_hotkey(binding.combination, std::move(binding.action), &result.error);
        } catch (const std::exception& error) {
            // A throw counts as a failed binding: `bound` is still false, so this text stays as
            // the reason and the loop goes on.
            result.error = error.what();
        }
        if (result.bound) {
            // Parsed again for the name to show; a combination that register_hotkey took but parse
            // refuses leaves the trigger empty.
            if (auto parsed = HotkeyCombination::parse(binding.combination, nullptr))
                result.trigger = parsed->display_name();
            result.error.clear();
        }
        results.push_back(std::move(result));
    }
    if (on_results) on_results(results);
}

}  // namespace zuxa::platform
