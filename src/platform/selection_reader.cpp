/*
 * Picks the selection reader at compile time: null on Windows and macOS, the X11 PRIMARY reader on
 * other systems.
 */
#include "platform/selection_reader.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include "platform/x11/x11_primary_selection.h"
#endif

namespace zuxa::platform {

std::unique_ptr<SelectionReader> create_selection_reader() {
#if defined(_WIN32) || defined(__APPLE__)
    return nullptr;
#else
    return std::make_unique<X11PrimarySelection>();
#endif
}

}  // namespace zuxa::platform
