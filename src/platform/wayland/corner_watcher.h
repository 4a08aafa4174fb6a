#pragma once

#include <cstdint>

struct wl_buffer;
struct wl_compositor;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace zuxa::platform {

// Tells whether the pointer stands at the top-left corner, for the fail-safe. Wayland shows a
// program the pointer only over its own surfaces, so this puts an invisible one-pixel surface in
// the corner, above every window (wlr-layer-shell's overlay layer), and follows the pointer
// entering and leaving it.
class CornerWatcher {
  public:
    // Where the compositor announced what the watcher binds (registry names).
    struct Globals {
        std::uint32_t compositor = 0;
        std::uint32_t shm = 0;
        std::uint32_t seat = 0;
        std::uint32_t layer_shell = 0;
        std::uint32_t layer_shell_version = 0;
        bool complete() const { return compositor && shm && seat && layer_shell; }
    };

    // Binds on `registry`'s display; its owner dispatches the events (wl_display_roundtrip).
    CornerWatcher(wl_registry* registry, const Globals& globals);
    ~CornerWatcher();
    CornerWatcher(const CornerWatcher&) = delete;
    CornerWatcher& operator=(const CornerWatcher&) = delete;

    // As of the last events dispatched.
    bool pointer_in_corner() const { return in_corner_; }

    // Listener callbacks.
    void on_capabilities(std::uint32_t capabilities);
    void on_configure(std::uint32_t serial);
    void on_enter(wl_surface* surface);
    void on_leave();

  private:
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    zwlr_layer_shell_v1* layer_shell_ = nullptr;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_surface_ = nullptr;
    wl_buffer* buffer_ = nullptr;
    bool in_corner_ = false;
};

}  // namespace zuxa::platform
