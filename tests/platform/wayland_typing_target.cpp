// A small native Wayland client that records what it receives, with the keymap the compositor
// gives it: the text of its key presses goes to <out>.txt (Return as "\n", Tab as "\t",
// BackSpace takes the last character back), and one line per event to <out>.events: "focus"
// when it has the keyboard, "key <keysym name>[ ctrl]" per press, "wheel <units>" per wheel
// notch (120 up, -120 down, as the synthesizer counts), "keymap" per keymap received and
// "pointer entered"/"pointer left" as the pointer comes over the window and leaves it.
// Usage: wayland_typing_target <out-prefix>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// The state shared by the callbacks: main owns the one instance and passes its address as the user
// data of the listeners. The protocol pointers stay null until the registry and seat callbacks
// fill them in, and state stays null until a keymap has been compiled.
struct Target {
    std::string out;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wl_surface* surface = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_pointer* pointer = nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    std::string text;
    double axis = 0;  // what the last frame scrolled, in the axis's units
    bool closed = false;

    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before the next event is handled. Appending keeps the lines in the order of arrival.
    void event(const std::string& line) {
        std::ofstream(out + ".events", std::ios::app) << line << "\n";
    }
    // Writes a side file and renames it over the real one, so a process polling the text sees
    // either the old or the new content, not a half-written file.
    void save_text() {
        const std::string tmp = out + ".txt.tmp";
        std::ofstream(tmp, std::ios::trunc | std::ios::binary) << text;
        std::rename(tmp.c_str(), (out + ".txt").c_str());
    }
};

// Removes bytes from the end until one that is not a UTF-8 continuation byte (10xxxxxx) has gone.
// For "é", stored as C3 A9, A9 is dropped and the loop goes on, then C3 is dropped and it stops.
// Empty text stays empty.
void pop_character(std::string& text) {
    while (!text.empty()) {
        const unsigned char last = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((last & 0xC0) != 0x80) break;
    }
}

// A white buffer of the size asked for, so that the compositor maps the window.
wl_buffer* white_buffer(Target& t, int width, int height) {
    // XRGB8888 takes four bytes a pixel, so 640 by 480 gives a stride of 2560 and a size of
    // 1228800 bytes.
    const int stride = width * 4;
    const int size = stride * height;
    const int fd = memfd_create("target", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data != MAP_FAILED) {
        std::memset(data, 0xFF, size);
        munmap(data, size);
    }
    wl_shm_pool* pool = wl_shm_create_pool(t.shm, fd, size);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, so both the pool and our descriptor can go before
    // the buffer is attached.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// The size drawn until the compositor dictates one; the toplevel configure callback changes it and
// the surface configure callback reads it.
int g_width = 640, g_height = 480;

const xdg_wm_base_listener WM_BASE_LISTENER = {
    [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }};

const xdg_surface_listener XDG_SURFACE_LISTENER = {
    [](void* data, xdg_surface* surface, uint32_t serial) {
        auto& t = *static_cast<Target*>(data);
        // The acknowledgement has to precede the commit, which then applies the new buffer as the
        // answer to this configure. The toplevel's size event comes before this one, so the
        // globals already hold the size wanted.
        xdg_surface_ack_configure(surface, serial);
        wl_surface_attach(t.surface, white_buffer(t, g_width, g_height), 0, 0);
        wl_surface_damage(t.surface, 0, 0, g_width, g_height);
        wl_surface_commit(t.surface);
    }};

const xdg_toplevel_listener TOPLEVEL_LISTENER = {
    [](void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
        // Zero means that the client may choose, so the previous size is kept.
        if (width > 0 && height > 0) {
            g_width = width;
            g_height = height;
        }
    },
    [](void* data, xdg_toplevel*) { static_cast<Target*>(data)->closed = true; },
    [](void*, xdg_toplevel*, int32_t, int32_t) {}, [](void*, xdg_toplevel*, wl_array*) {}};

void on_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto& t = *static_cast<Target*>(data);
    // The descriptor belongs to the receiver, so it is closed even when the format is of no use.
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor, so it can be closed before the mapping is checked.
    close(fd);
    if (map == MAP_FAILED) return;
    xkb_keymap* keymap =
        xkb_keymap_new_from_string(t.context, static_cast<const char*>(map),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(map, size);
    // The previous keymap and state are still in place here, so after an unreadable keymap the
    // keys are still decoded with the old one.
    if (!keymap) {
        t.event("keymap unreadable");
        return;
    }
    if (t.state) xkb_state_unref(t.state);
    if (t.keymap) xkb_keymap_unref(t.keymap);
    t.keymap = keymap;
    // A fresh state has no modifiers pressed; on_modifiers sets them from the compositor's next
    // report.
    t.state = xkb_state_new(keymap);
    t.event("keymap");
}

void on_key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    auto& t = *static_cast<Target*>(data);
    // Releases add nothing to the record, and without a keymap a key cannot be decoded.
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !t.state) return;
    // XKB keycodes are the evdev codes plus 8: the A key is 30 in evdev and 38 here.
    const xkb_keycode_t code = key + 8;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(t.state, code);
    const bool ctrl =
        xkb_state_mod_name_is_active(t.state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    char name[64] = "";
    xkb_keysym_get_name(sym, name, sizeof name);
    t.event(std::string("key ") + name + (ctrl ? " ctrl" : ""));
    // A shortcut is logged as an event but types nothing, so the text stays as it was.
    if (ctrl) return;
    if (sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter) {
        t.text += "\n";
    } else if (sym == XKB_KEY_Tab) {
        t.text += "\t";
    } else if (sym == XKB_KEY_BackSpace) {
        pop_character(t.text);
    } else {
        char utf8[16] = "";
        xkb_state_key_get_utf8(t.state, code, utf8, sizeof utf8);
        // Takes printable text only: Escape yields 0x1B and is dropped, and a key without text
        // leaves a zero byte, which fails the same test. The cast matters because the lead byte of
        // a multi-byte character, such as C3, would be negative as a signed char.
        if (static_cast<unsigned char>(utf8[0]) >= 0x20 && utf8[0] != 0x7F) t.text += utf8;
    }
    // Runs after the event line was written, so a reader that has just seen the key may still find
    // the old text for a moment.
    t.save_text();
}

void on_modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                  uint32_t locked, uint32_t group) {
    auto& t = *static_cast<Target*>(data);
    // The compositor reports one effective layout group, passed as the locked layout; the
    // depressed and latched layouts are therefore zero.
    if (t.state) xkb_state_update_mask(t.state, depressed, latched, locked, 0, 0, group);
}

const wl_keyboard_listener KEYBOARD_LISTENER = {
    on_keymap,
    [](void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
        static_cast<Target*>(data)->event("focus");
    },
    [](void* data, wl_keyboard*, uint32_t, wl_surface*) {
        static_cast<Target*>(data)->event("unfocus");
    },
    on_key,
    on_modifiers,
    [](void*, wl_keyboard*, int32_t, int32_t) {}};

// Scrolling is gathered over two callbacks: the axis events add up in Target::axis, and the frame
// event that ends the group turns the sum into one line and resets it.
const wl_pointer_listener POINTER_LISTENER = {
    [](void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {
        static_cast<Target*>(data)->event("pointer entered");
    },
    [](void* data, wl_pointer*, uint32_t, wl_surface*) {
        static_cast<Target*>(data)->event("pointer left");
    },
    [](void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
        // Horizontal scrolling is left out of the sum.
        if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) {
            static_cast<Target*>(data)->axis += wl_fixed_to_double(value);
        }
    },
    [](void* data, wl_pointer*) {
        auto& t = *static_cast<Target*>(data);
        // A frame without vertical scrolling, such as plain motion, writes nothing. One notch down
        // arrives as 15 and gives -15 / 15 * 120 = -120; one notch up arrives as -15 and gives
        // 120. The cast cuts any fraction towards zero.
        if (t.axis != 0) {
            // 15 units a notch, downwards positive.
            t.event("wheel " + std::to_string(static_cast<int>(-t.axis / 15.0 * 120.0)));
            t.axis = 0;
        }
    },
    [](void*, wl_pointer*, uint32_t) {},
    [](void*, wl_pointer*, uint32_t, uint32_t) {},
    [](void*, wl_pointer*, uint32_t, int32_t) {}};

const wl_seat_listener SEAT_LISTENER = {
    [](void* data, wl_seat* seat, uint32_t caps) {
        auto& t = *static_cast<Target*>(data);
        // Capabilities can be announced more than once; the null check keeps a second announcement
        // from creating another keyboard and logging each key twice.
        if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !t.keyboard) {
            t.keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(t.keyboard, &KEYBOARD_LISTENER, &t);
        }
        if ((caps & WL_SEAT_CAPABILITY_POINTER) && !t.pointer) {
            t.pointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(t.pointer, &POINTER_LISTENER, &t);
        }
    },
    [](void*, wl_seat*, const char*) {}};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
    auto& t = *static_cast<Target*>(data);
    const std::string which = interface;
    if (which == wl_compositor_interface.name) {
        t.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (which == wl_shm_interface.name) {
        t.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == wl_seat_interface.name && !t.seat) {
        // Binds at most version 5, the one that brought the pointer's frame event, which the wheel
        // lines depend on. The cap also keeps out events of later versions, for which the pointer
        // listener has no handler.
        t.seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
        // Attached in the same callback as the bind, so the seat's first capabilities event finds
        // its listener.
        wl_seat_add_listener(t.seat, &SEAT_LISTENER, &t);
    } else if (which == xdg_wm_base_interface.name) {
        t.wm_base =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(t.wm_base, &WM_BASE_LISTENER, &t);
    }
}

const wl_registry_listener REGISTRY_LISTENER = {on_global, [](void*, wl_registry*, uint32_t) {}};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out-prefix>\n", argv[0]);
        return 2;
    }
    Target t;
    t.out = argv[1];
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland_typing_target: no compositor\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &t);
    // Blocks until the compositor has announced its globals, so the check below can tell an absent
    // interface from one not yet reported.
    wl_display_roundtrip(display);
    if (!t.compositor || !t.shm || !t.wm_base || !t.seat) {
        std::fprintf(stderr, "wayland_typing_target: the compositor lacks a core interface\n");
        return 1;
    }
    // Creates the empty text file before there is a window to focus, so whoever waits for the
    // focus line finds it.
    t.save_text();
    t.surface = wl_compositor_create_surface(t.compositor);
    xdg_surface* xdg = xdg_wm_base_get_xdg_surface(t.wm_base, t.surface);
    xdg_surface_add_listener(xdg, &XDG_SURFACE_LISTENER, &t);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
    xdg_toplevel_add_listener(toplevel, &TOPLEVEL_LISTENER, &t);
    xdg_toplevel_set_title(toplevel, "zuxa typing target");
    xdg_toplevel_set_app_id(toplevel, "zuxa-typing-target");
    // This commit carries no buffer on purpose: xdg-shell demands one to trigger the first
    // configure, and only the answer to that may attach the white buffer.
    wl_surface_commit(t.surface);
    // From here the work happens in the callbacks; the loop ends when the window is asked to close
    // or the connection fails.
    while (!t.closed && wl_display_dispatch(display) != -1) {
    }
    wl_display_disconnect(display);
    return 0;
}
