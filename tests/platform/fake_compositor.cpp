/*
 * Serves Wayland clients from a thread inside the test process. The constructor makes the display,
 * its socket and the seat before the thread starts; from then on the loop thread alone uses the
 * display, until the destructor has joined it.
 */
#include "platform/fake_compositor.h"

#include <wayland-server.h>

#include <cstdlib>
#include <stdexcept>

namespace zuxa::test {

namespace {

void bind_seat(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* seat =
        wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    if (!seat) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(seat, nullptr, nullptr, nullptr);
    wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER);
}

}  // namespace

FakeCompositor::FakeCompositor(const std::filesystem::path& runtime_dir) {
    display_ = wl_display_create();
    if (!display_) throw std::runtime_error("wl_display_create failed");
    // libwayland-server places the socket in XDG_RUNTIME_DIR, read at this call only.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // setenv may invalidate the string getenv returned, so it is copied.
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    const int added = wl_display_add_socket(display_, name_.c_str());
    if (old) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Checked only after the environment is restored, so the throw leaves it as it was.
    if (added != 0) {
        wl_display_destroy(display_);
        throw std::runtime_error("the fake compositor's socket cannot be made");
    }
    wl_global_create(display_, &wl_seat_interface, 1, nullptr, bind_seat);
    loop_ = std::thread([this] {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        while (!stop_.load()) {
            wl_display_flush_clients(display_);
            // Waits at most 20 ms, so stop_ is noticed soon even without client traffic.
            wl_event_loop_dispatch(loop, 20);
        }
    });
}

FakeCompositor::~FakeCompositor() {
    stop_.store(true);
    if (loop_.joinable()) loop_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
}

}  // namespace zuxa::test
