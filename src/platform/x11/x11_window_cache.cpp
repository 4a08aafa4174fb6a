// The window tree mirrored from SubstructureNotify and PropertyChange notifications on every
// window, so that a snapshot costs one round trip plus whatever changed since the last one.
//
// Ordering argument: a window's events are selected before its state is asked for, and events
// are applied in the order the server sent them. A reply reflects every change before it; an
// event applied after a newer reply only restates a state that a later event (if any) corrects.
// So the mirror ends where the server is, as long as no notification is lost; whenever that is in
// doubt (an unexpected error, a tree that does not hang together) the tree is walked afresh.
#include "platform/x11/x11_window_cache.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/os_processes.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_window_names.h"

namespace zuxa::platform {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

constexpr uint32_t EVENT_MASK = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
constexpr uint32_t LONG_LENGTH = 1u << 20;

// Takes a reply and drops the error, which for these requests only says the window is gone.
template <typename T>
Reply<T> take(T* reply, xcb_generic_error_t* error) {
    std::free(error);
    return Reply<T>(reply);
}

std::optional<uint32_t> pid_value(const xcb_get_property_reply_t* reply) {
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    }
    return std::nullopt;
}

// /proc/<pid>/stat read with plain system calls: the command name and the start time, which
// together tell whether a remembered process name still belongs to this pid.
std::optional<std::string> process_identity(uint32_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length <= 0) return std::nullopt;
    const std::string stat(buffer, static_cast<size_t>(length));
    const auto open_paren = stat.find('(');
    const auto close_paren = stat.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren < open_paren) {
        return std::nullopt;
    }
    // Fields after the name start with the third (state); the start time is the 22nd.
    size_t position = close_paren + 1;
    for (int field = 3; field < 22 && position != std::string::npos; ++field) {
        position = stat.find(' ', position + 1);
    }
    if (position == std::string::npos) return std::nullopt;
    const auto end = stat.find(' ', position + 1);
    return stat.substr(open_paren, close_paren - open_paren + 1) + " " +
           stat.substr(position + 1, end == std::string::npos ? end : end - position - 1);
}

// Process names by pid, kept while the process's command name and start time stay the same.
class ProcessNames {
  public:
    std::optional<std::string> name(uint32_t pid) {
        auto identity = process_identity(pid);
        if (!identity) {
            entries_.erase(pid);
            return std::nullopt;
        }
        auto it = entries_.find(pid);
        if (it != entries_.end() && it->second.identity == *identity) return it->second.name;
        auto name = process_name(static_cast<long>(pid));
        if (!name) {
            entries_.erase(pid);
            return std::nullopt;
        }
        entries_[pid] = Entry{std::move(*identity), *name};
        return name;
    }
    void forget_all_but(const std::set<uint32_t>& pids) {
        std::erase_if(entries_, [&](const auto& entry) { return !pids.count(entry.first); });
    }

  private:
    struct Entry {
        std::string identity;
        std::string name;
    };
    std::unordered_map<uint32_t, Entry> entries_;
};

struct Node {
    xcb_window_t parent = XCB_WINDOW_NONE;
    bool mapped = false;
    std::optional<uint32_t> pid;
};

}  // namespace

struct X11WindowCache::State {
    ~State() { disconnect(); }

    std::optional<WindowNames> names() {
        std::lock_guard lock(mutex);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const char* display_env = std::getenv("DISPLAY");
            const std::string wanted = display_env ? display_env : "";
            if (!c || xcb_connection_has_error(c) || wanted != display) {
                if (!connect(wanted)) return std::nullopt;
            }
            if (auto result = _snapshot()) return result;
            disconnect();  // broken meanwhile: once more on a new connection
        }
        return std::nullopt;
    }

    bool connect(const std::string& wanted) {
        disconnect();
        int screen_number = 0;
        c = xcb_connect(nullptr, &screen_number);
        if (!c || xcb_connection_has_error(c)) {
            disconnect();
            return false;
        }
        display = wanted;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            disconnect();
            return false;
        }
        root = it.data->root;
        // Created when missing, so that a property set later still announces itself.
        auto intern = [&](const char* name) {
            return xcb_intern_atom(
                c, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
        };
        auto pid_cookie = intern("_NET_WM_PID");
        auto list_cookie = intern("_NET_CLIENT_LIST");
        auto win_list_cookie = intern("_WIN_CLIENT_LIST");
        auto atom = [&](xcb_intern_atom_cookie_t cookie) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
            return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        };
        pid_atom = atom(pid_cookie);
        client_list_atom = atom(list_cookie);
        win_client_list_atom = atom(win_list_cookie);
        if (xcb_connection_has_error(c)) {
            disconnect();
            return false;
        }
        doubtful = true;
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        stop = false;
        try {
            if (wake_fd >= 0) drainer = std::thread([this] { _drain_loop(); });
        } catch (const std::system_error&) {
            // Without the thread the notifications wait for the next snapshot.
        }
        return true;
    }

    void disconnect() {
        if (drainer.joinable()) {
            stop = true;
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
            drainer.join();  // the drainer only ever try-locks, so holding the mutex is fine
        }
        if (wake_fd >= 0) ::close(wake_fd);
        wake_fd = -1;
        if (c) xcb_disconnect(c);
        c = nullptr;
        display.clear();
        nodes.clear();
        to_load.clear();
        pid_dirty.clear();
        class_dirty.clear();
        clients.clear();
        client_set.clear();
        classes.clear();
        doubtful = true;
    }

    // Between snapshots: takes the notifications off the socket as they come, so the server
    // never has to hold them for a client that is not reading.
    void _drain_loop() {
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        while (!stop) {
            if (::poll(fds, 2, -1) < 0) continue;
            if (stop) break;
            if (!fds[0].revents) continue;
            std::unique_lock lock(mutex, std::try_to_lock);
            if (!lock) {
                // A snapshot is reading the socket itself.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (xcb_connection_has_error(c)) return;
            _drain();
            if (xcb_connection_has_error(c)) return;
        }
    }

    void _drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            _apply(event);
            std::free(event);
        }
        // Windows created and destroyed again before a snapshot need no loading.
        if (to_load.size() > 4 * nodes.size() + 1024) {
            std::erase_if(to_load, [&](xcb_window_t w) { return !nodes.count(w); });
        }
    }

    void _apply(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
            case 0: {
                // Requests without replies on windows that vanished fail with BadWindow; any
                // other error means this mirror can no longer be trusted.
                const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
                if (error->error_code != XCB_WINDOW) doubtful = true;
                break;
            }
            case XCB_CREATE_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
                // Known already: a query newer than this notification put it there.
                auto [it, inserted] = nodes.try_emplace(e->window);
                if (inserted) {
                    it->second.parent = e->parent;
                    to_load.push_back(e->window);
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                nodes.erase(e->window);
                pid_dirty.erase(e->window);
                class_dirty.erase(e->window);
                if (auto it = classes.find(e->window); it != classes.end()) it->second.reset();
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                if (auto it = nodes.find(e->window); it != nodes.end()) it->second.mapped = true;
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
                if (auto it = nodes.find(e->window); it != nodes.end()) it->second.mapped = false;
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
                if (e->parent != root && !nodes.count(e->parent)) {
                    doubtful = true;
                    break;
                }
                auto [it, inserted] = nodes.try_emplace(e->window);
                it->second.parent = e->parent;
                if (inserted) to_load.push_back(e->window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if (e->atom == pid_atom && nodes.count(e->window)) pid_dirty.insert(e->window);
                if (e->atom == XCB_ATOM_WM_CLASS) class_dirty.insert(e->window);
                if (e->window == root &&
                    (e->atom == client_list_atom || e->atom == win_client_list_atom)) {
                    client_list_dirty = true;
                }
                break;
            }
            default:
                break;
        }
    }

    // Selects the notifications of the queued windows, then asks for their map state, process
    // id and children; the children found are loaded the same way, level by level.
    void _load() {
        std::unordered_set<xcb_window_t> again;  // known windows to ask once more, not below
        while (!to_load.empty() || !again.empty()) {
            std::vector<xcb_window_t> batch;
            std::vector<bool> fresh;
            for (xcb_window_t w : to_load) {
                if (nodes.count(w) && !again.count(w)) {
                    batch.push_back(w);
                    fresh.push_back(true);
                }
            }
            for (xcb_window_t w : again) {
                if (nodes.count(w)) {
                    batch.push_back(w);
                    fresh.push_back(false);
                }
            }
            to_load.clear();
            again.clear();
            struct Cookies {
                xcb_get_window_attributes_cookie_t attributes;
                xcb_get_property_cookie_t pid;
                xcb_query_tree_cookie_t tree;
            };
            std::vector<Cookies> cookies;
            cookies.reserve(batch.size());
            for (xcb_window_t w : batch) {
                xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &EVENT_MASK);
                cookies.push_back({xcb_get_window_attributes(c, w),
                                   xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1),
                                   xcb_query_tree(c, w)});
            }
            for (size_t i = 0; i < batch.size(); ++i) {
                const xcb_window_t w = batch[i];
                xcb_generic_error_t* error = nullptr;
                auto attributes =
                    take(xcb_get_window_attributes_reply(c, cookies[i].attributes, &error), error);
                error = nullptr;
                auto pid = take(xcb_get_property_reply(c, cookies[i].pid, &error), error);
                error = nullptr;
                auto tree = take(xcb_query_tree_reply(c, cookies[i].tree, &error), error);
                if (!attributes || !tree) {
                    // Gone already; its DestroyNotify is on its way.
                    nodes.erase(w);
                    continue;
                }
                Node& node = nodes[w];
                node.mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
                node.pid = pid_value(pid.get());
                pid_dirty.erase(w);
                if (client_set.count(w)) class_dirty.insert(w);
                const xcb_window_t* kids = xcb_query_tree_children(tree.get());
                const int count = xcb_query_tree_children_length(tree.get());
                for (int k = 0; k < count; ++k) {
                    auto [it, inserted] = nodes.try_emplace(kids[k]);
                    it->second.parent = w;
                    if (inserted) {
                        to_load.push_back(kids[k]);
                    } else if (fresh[i]) {
                        // It came here while this window's notifications were not selected yet
                        // (a frame that a window manager just made, say): its mapping then went
                        // unnoticed.
                        again.insert(kids[k]);
                    }
                }
            }
        }
    }

    std::optional<WindowNames> _snapshot() {
        // One round trip: every notification of a change made before it is then at hand.
        Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!sync) return std::nullopt;
        _drain();
        for (int round = 0; round < 2; ++round) {
            if (doubtful) {
                nodes.clear();
                to_load.clear();
                pid_dirty.clear();
                class_dirty.clear();
                clients.clear();
                client_set.clear();
                classes.clear();
                nodes[root] = Node{XCB_WINDOW_NONE, true, std::nullopt};
                to_load.push_back(root);
                client_list_dirty = true;
                doubtful = false;
                ++full_walks;
            }
            _update();
            if (xcb_connection_has_error(c)) return std::nullopt;
            if (auto names = _compose()) return names;
            doubtful = true;
        }
        return std::nullopt;
    }

    // Brings the mirror up to date: new windows, changed process ids, the client list and the
    // classes of its windows, with every independent request in flight together.
    void _update() {
        std::optional<xcb_get_property_cookie_t> list_cookie, win_list_cookie;
        if (client_list_dirty) {
            list_cookie =
                xcb_get_property(c, 0, root, client_list_atom, XCB_ATOM_WINDOW, 0, LONG_LENGTH);
            win_list_cookie = xcb_get_property(c, 0, root, win_client_list_atom, XCB_ATOM_CARDINAL,
                                               0, LONG_LENGTH);
        }
        std::vector<std::pair<xcb_window_t, xcb_get_property_cookie_t>> pid_cookies;
        for (xcb_window_t w : pid_dirty) {
            pid_cookies.emplace_back(w,
                                     xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1));
        }
        pid_dirty.clear();
        _load();
        for (auto& [w, cookie] : pid_cookies) {
            xcb_generic_error_t* error = nullptr;
            auto reply = take(xcb_get_property_reply(c, cookie, &error), error);
            if (auto it = nodes.find(w); it != nodes.end()) it->second.pid = pid_value(reply.get());
        }
        if (client_list_dirty) {
            xcb_generic_error_t* error = nullptr;
            auto list = take(xcb_get_property_reply(c, *list_cookie, &error), error);
            error = nullptr;
            auto win_list = take(xcb_get_property_reply(c, *win_list_cookie, &error), error);
            clients = window_list(list.get());
            if (clients.empty()) clients = window_list(win_list.get());
            client_set = std::unordered_set<xcb_window_t>(clients.begin(), clients.end());
            std::erase_if(classes,
                          [&](const auto& entry) { return !client_set.count(entry.first); });
            client_list_dirty = false;
        }
        std::vector<std::pair<xcb_window_t, xcb_get_property_cookie_t>> class_cookies;
        for (xcb_window_t w : clients) {
            if (classes.count(w) && !class_dirty.count(w)) continue;
            class_cookies.emplace_back(
                w, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 2048));
        }
        class_dirty.clear();
        for (auto& [w, cookie] : class_cookies) {
            xcb_generic_error_t* error = nullptr;
            auto reply = take(xcb_get_property_reply(c, cookie, &error), error);
            // A window that vanished since the list was read is not listed by wmctrl either.
            if (!reply) {
                classes[w].reset();
            } else {
                classes[w] = reply->type == XCB_ATOM_NONE ? std::string("N/A")
                                                          : wm_class_instance(reply.get());
            }
        }
    }

    // The names from the mirror; nullopt when the tree does not hang together.
    std::optional<WindowNames> _compose() {
        std::set<uint32_t> pids;
        for (const auto& [w, node] : nodes) {
            if (w == root || !node.pid || !node.mapped) continue;
            bool viewable = true;
            for (xcb_window_t up = node.parent; up != root;) {
                auto it = nodes.find(up);
                if (it == nodes.end()) return std::nullopt;
                if (!it->second.mapped) {
                    viewable = false;
                    break;
                }
                up = it->second.parent;
            }
            if (viewable) pids.insert(*node.pid);
        }
        WindowNames names;
        for (xcb_window_t w : clients) {
            if (!nodes.count(w)) continue;
            auto it = classes.find(w);
            if (it != classes.end() && it->second) names.class_instances.push_back(*it->second);
        }
        for (uint32_t pid : pids) {
            if (auto name = process_names.name(pid)) names.process_names.push_back(*name);
        }
        process_names.forget_all_but(pids);
        return names;
    }

    std::mutex mutex;
    xcb_connection_t* c = nullptr;
    std::string display;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t pid_atom = XCB_ATOM_NONE;
    xcb_atom_t client_list_atom = XCB_ATOM_NONE;
    xcb_atom_t win_client_list_atom = XCB_ATOM_NONE;

    std::unordered_map<xcb_window_t, Node> nodes;
    std::vector<xcb_window_t> to_load;
    std::unordered_set<xcb_window_t> pid_dirty;
    std::unordered_set<xcb_window_t> class_dirty;
    bool client_list_dirty = true;
    std::vector<xcb_window_t> clients;
    std::unordered_set<xcb_window_t> client_set;
    // WM_CLASS instance per client window; nothing once the window is gone.
    std::unordered_map<xcb_window_t, std::optional<std::string>> classes;
    bool doubtful = true;
    std::size_t full_walks = 0;
    ProcessNames process_names;

    std::thread drainer;
    int wake_fd = -1;
    std::atomic<bool> stop{false};
};

X11WindowCache::X11WindowCache() : state_(std::make_unique<State>()) {}

X11WindowCache::~X11WindowCache() {
    std::lock_guard lock(state_->mutex);
    state_->disconnect();
}

std::optional<WindowNames> X11WindowCache::window_names() {
    return state_->names();
}

std::size_t X11WindowCache::full_walks() const {
    std::lock_guard lock(state_->mutex);
    return state_->full_walks;
}

WindowNameSource& x11_window_name_source() {
    // One mirror for the whole program, never torn down: its connection and draining thread
    // live as long as the process.
    static X11WindowCache* const cache = new X11WindowCache;
    return *cache;
}

}  // namespace zuxa::platform
