// A native Wayland client that owns the primary selection through data-control and answers for
// it as a misbehaving application might, for the read-aloud tests.
//
//   wayland_selection_owner READY-FILE (--silent | --trickle | --text TEXT | --latin1 BYTES)
//
//   --silent   takes every request and never writes nor closes its pipe
//   --trickle  writes "x" every 20 ms to every request, without end
//   --text     writes TEXT at once and closes (the well-behaved case)
//   --latin1   the same, offered as X11's "STRING" alone
//
// Writes "ready" to READY-FILE once the compositor has made it the owner.
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

std::string mode;
std::string text;
std::vector<int> pipes;
wl_seat* seat = nullptr;
zwlr_data_control_manager_v1* manager = nullptr;
bool cancelled = false;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, "wl_seat") == 0 && !seat) {
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 2));
    }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY = {on_global, on_global_remove};

void on_send(void*, zwlr_data_control_source_v1*, const char*, int32_t fd) {
    if (mode == "--text" || mode == "--latin1") {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return;
    }
    pipes.push_back(fd);
}
void on_cancelled(void*, zwlr_data_control_source_v1*) {
    cancelled = true;
}
const zwlr_data_control_source_v1_listener SOURCE = {on_send, on_cancelled};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ready-file --silent|--trickle|--text TEXT\n", argv[0]);
        return 2;
    }
    mode = argv[2];
    if (argc > 3) text = argv[3];
    std::signal(SIGPIPE, SIG_IGN);

    wl_display* display = wl_display_connect(nullptr);
    if (!display) return 1;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY, nullptr);
    wl_display_roundtrip(display);
    if (!seat || !manager) return 1;

    auto* source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &SOURCE, nullptr);
    if (mode == "--latin1") {
        zwlr_data_control_source_v1_offer(source, "STRING");
    } else {
        zwlr_data_control_source_v1_offer(source, "text/plain;charset=utf-8");
        zwlr_data_control_source_v1_offer(source, "text/plain");
    }
    auto* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_set_primary_selection(device, source);
    wl_display_roundtrip(display);
    std::ofstream(argv[1]) << "ready";

    while (!cancelled) {
        wl_display_flush(display);
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (::poll(&fd, 1, 20) > 0 && wl_display_dispatch(display) < 0) return 1;
        if (mode == "--trickle") {
            for (int& pipe : pipes) {
                if (pipe >= 0 && ::write(pipe, "x", 1) < 0) {
                    ::close(pipe);
                    pipe = -1;
                }
            }
        }
    }
    return 0;
}
