/*
 * Keeps track of whether the pointer is in the top left corner of an output, by placing a
 * transparent surface of one pixel there on the overlay layer. The constructor binds the globals
 * and commits the surface without content; the compositor's configure event then leads to the
 * pixel being attached. The seat's capabilities decide whether there is a pointer to listen to,
 * and its enter and leave events set in_corner_. All of this moves only while the connection's
 * events are dispatched.
 */
#include "platform/wayland/corner_watcher.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace zuxa::platform {

namespace {

// The data is the `this` given when each listener was added, so the object must stay at its
// address as long as its proxies live.
CornerWatcher& watcher(void* data) {
    return *static_cast<CornerWatcher*>(data);
}

const wl_seat_listener SEAT_LISTENER = {
    [](void* data, wl_seat*, std::uint32_t caps) { watcher(data).on_capabilities(caps); },
    [](void*, wl_seat*, const char*) {}};

const wl_pointer_listener POINTER_LISTENER = {
    [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t, wl_fixed_t) {
        watcher(data).on_enter(surface);
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*) { watcher(data).on_leave(); },
    [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}};

const zwlr_layer_surface_v1_listener LAYER_SURFACE_LISTENER = {
    [](void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t, std::uint32_t) {
        watcher(data).on_configure(serial);
    },
    [](void*, zwlr_layer_surface_v1*) {}};

// One fully transparent pixel.
wl_buffer* clear_pixel(wl_shm* shm) {
    const int fd = memfd_create("zuxa-corner", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    wl_buffer* buffer = nullptr;
    // The file grows with zero bytes, and four of them are one ARGB pixel with alpha 0, so nothing
    // has to be mapped or drawn.
    if (ftruncate(fd, 4) == 0) {
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, 4);
        buffer = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
        // The buffer keeps the pool's memory alive, and libwayland has duplicated the descriptor
        // for sending, so both can go at once.
        wl_shm_pool_destroy(pool);
    }
    close(fd);
    return buffer;
}

}  // namespace

CornerWatcher::CornerWatcher(wl_registry* registry, const Globals& globals) {
    compositor_ = static_cast<wl_compositor*>(
        wl_registry_bind(registry, globals.compositor, &wl_compositor_interface, 1));
    shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, globals.shm, &wl_shm_interface, 1));
    // Version 1 limits the pointer to the five events its listener handles; a later one, such as
    // frame, would find no handler.
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1));
    wl_seat_add_listener(seat_, &SEAT_LISTENER, this);
    layer_shell_ = static_cast<zwlr_layer_shell_v1*>(
        wl_registry_bind(registry, globals.layer_shell, &zwlr_layer_shell_v1_interface,
                         std::min<std::uint32_t>(globals.layer_shell_version, 1)));
    buffer_ = clear_pixel(shm_);
    surface_ = wl_compositor_create_surface(compositor_);
    layer_surface_ = zwlr_layer_shell_v1_get_layer_surface(
        layer_shell_, surface_, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "zuxa-fail-safe");
    zwlr_layer_surface_v1_add_listener(layer_surface_, &LAYER_SURFACE_LISTENER, this);
    zwlr_layer_surface_v1_set_size(layer_surface_, 1, 1);
    zwlr_layer_surface_v1_set_anchor(
        layer_surface_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // The very corner, whatever panels reserve along the edges.
    zwlr_layer_surface_v1_set_exclusive_zone(layer_surface_, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer_surface_, 0);
    // Layer-shell wants this first commit without a buffer; the pixel may be attached only after
    // the configure event.
    wl_surface_commit(surface_);
}

CornerWatcher::~CornerWatcher() {
    if (pointer_) wl_pointer_destroy(pointer_);
    // The role object goes before the surface it belongs to.
    if (layer_surface_) zwlr_layer_surface_v1_destroy(layer_surface_);
    if (surface_) wl_surface_destroy(surface_);
    if (buffer_) wl_buffer_destroy(buffer_);
    if (layer_shell_) zwlr_layer_shell_v1_destroy(layer_shell_);
    if (seat_) wl_seat_destroy(seat_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
}

void CornerWatcher::on_capabilities(std::uint32_t capabilities) {
    const bool has_pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (has_pointer && !pointer_) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &POINTER_LISTENER, this);
    } else if (!has_pointer && pointer_) {
        wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
        // With the pointer gone no leave event can be counted on, so the corner is given up here.
        in_corner_ = false;
    }
}

void CornerWatcher::on_configure(std::uint32_t serial) {
    // The acknowledgement must come before the commit that answers this configure event.
    zwlr_layer_surface_v1_ack_configure(layer_surface_, serial);
    wl_surface_attach(surface_, buffer_, 0, 0);
    wl_surface_damage(surface_, 0, 0, 1, 1);
    wl_surface_commit(surface_);
}

void CornerWatcher::on_enter(wl_surface* surface) {
    // The pointer reports entering any surface of this client, so another one counts as outside
    // the corner.
    in_corner_ = surface == surface_;
}

void CornerWatcher::on_leave() {
    in_corner_ = false;
}

}  // namespace zuxa::platform
