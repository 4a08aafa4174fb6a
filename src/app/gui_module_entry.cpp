// The window module's exported entry points (see gui_module_entry.h); its keychain one is in
// gui_module_keychain_entry.cpp, where there is one.
#include "app/gui_module_entry.h"

#include "app/start_app_gui.h"
#include "platform/module_export.h"

extern "C" ZUXA_MODULE_EXPORT int zuxa_gui_main() {
    return zuxa::start_app_gui();
}
