// The open-application names straight from the X server: one xcb connection, two round trips
// per level of the window tree, every request of a step sent before the first reply is read.
#include "platform/x11/x11_window_names.h"

#include <cstdlib>
#include <memory>
#include <set>

#include "platform/os_processes.h"
#include "text/ascii.h"

namespace zuxa::platform {

namespace {

struct FreeDeleter {
    // xcb allocates replies with malloc, so they must go back through free(), not delete.
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Blocks until the reply is there. A failed request gives XCB_ATOM_NONE, the same as a name the
// server does not know, so callers have one case to test.
xcb_atom_t intern_reply(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_intern_atom_cookie_t intern(xcb_connection_t* c, const char* name) {
    const auto length = static_cast<uint16_t>(std::char_traits<char>::length(name));
    // The 1 is only_if_exists: a name no client has interned comes back as XCB_ATOM_NONE instead
    // of being created, and the walk then skips that property.
    return xcb_intern_atom(c, 1, length, name);
}

}  // namespace

// WM_CLASS holds two NUL-terminated strings, the instance first. "gimp-2.10\0Gimp\0" is cut at the
// NUL to "gimp-2.10", then at the first dot to "gimp-2". When a separator is absent, find() gives
// npos and substr() keeps the whole text. A value that starts with a separator yields an empty
// string, not "N/A".
std::string wm_class_instance(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8) return "N/A";
    const int length = xcb_get_property_value_length(reply);
    const char* value = static_cast<const char*>(xcb_get_property_value(reply));
    std::string instance(value, value + length);
    instance = instance.substr(0, instance.find('\0'));
    instance = instance.substr(0, instance.find_first_of(text::ASCII_WHITE_SPACE));
    return instance.substr(0, instance.find('.'));
}

// Value length is in bytes and each id takes four, so 12 bytes give 3 windows. The ids are copied,
// and the result outlives the reply. A null reply or another format gives an empty list.
std::vector<xcb_window_t> window_list(const xcb_get_property_reply_t* reply) {
    std::vector<xcb_window_t> windows;
    if (reply && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        windows.assign(ids, ids + count);
    }
    return windows;
}

// Returns nullopt when the display or its screen cannot be had or the connection breaks on the
// way; a display with nothing to name gives empty lists instead. Windows may vanish at any moment
// during the walk, so a missing reply for one window skips that window and does not end the walk.
std::optional<WindowNames> x11_window_names_full_walk() {
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> holder(
        xcb_connect(nullptr, &screen_number));
    xcb_connection_t* c = holder.get();
    // xcb_connect() reports failure through an error state on the object it returns, so the
    // pointer alone proves nothing.
    if (!c || xcb_connection_has_error(c)) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps to the screen that the display string selects: for ":0.1" screen_number is 1 and the
    // iterator moves once. rem reaches 0 when there is no such screen.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    const xcb_window_t root = it.data->root;

    auto pid_cookie = intern(c, "_NET_WM_PID");
    auto client_list_cookie = intern(c, "_NET_CLIENT_LIST");
    auto win_client_list_cookie = intern(c, "_WIN_CLIENT_LIST");
    auto root_tree = xcb_query_tree(c, root);
    const xcb_atom_t pid_atom = intern_reply(c, pid_cookie);
    const xcb_atom_t client_list_atom = intern_reply(c, client_list_cookie);
    const xcb_atom_t win_client_list_atom = intern_reply(c, win_client_list_cookie);

    // Counted in 4-byte units, so up to 1,048,576 window ids fit in one reply.
    const uint32_t LONG_LENGTH = 1u << 20;
    std::optional<xcb_get_property_cookie_t> clients_cookie, win_clients_cookie;
    if (client_list_atom != XCB_ATOM_NONE) {
        clients_cookie =
            xcb_get_property(c, 0, root, client_list_atom, XCB_ATOM_WINDOW, 0, LONG_LENGTH);
    }
    if (win_client_list_atom != XCB_ATOM_NONE) {
        win_clients_cookie =
            xcb_get_property(c, 0, root, win_client_list_atom, XCB_ATOM_CARDINAL, 0, LONG_LENGTH);
    }

    // The managed windows' classes, asked for while the tree walk goes on.
    auto read_window_list = [&](std::optional<xcb_get_property_cookie_t>& cookie) {
        if (!cookie) return std::vector<xcb_window_t>{};
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, *cookie, nullptr));
        // A reply can be fetched once per cookie; the reset marks this one as used.
        cookie.reset();
        return window_list(reply.get());
    };
    std::vector<xcb_window_t> clients = read_window_list(clients_cookie);
    if (clients.empty()) {
        clients = read_window_list(win_clients_cookie);
    } else if (win_clients_cookie) {
        // Read and dropped, since an unfetched reply would stay queued in the connection.
        read_window_list(win_clients_cookie);
    }
    std::vector<xcb_get_property_cookie_t> class_cookies;
    class_cookies.reserve(clients.size());
    for (xcb_window_t w : clients) {
        class_cookies.push_back(
            xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 2048));
    }

    // Viewable windows at any depth; a window that is not viewable hides its whole subtree.
    // Per level: the attributes of every child, then process id and children of the viewable.
    std::set<uint32_t> pids;
    // Starts with the root's children, requested earlier together with the atoms. Each pass
    // replaces these cookies with those of the viewable windows it found, so the loop ends at a
    // level that has none.
    std::vector<xcb_query_tree_cookie_t> tree_cookies{root_tree};
    while (!tree_cookies.empty()) {
        std::vector<xcb_window_t> children;
        for (auto cookie : tree_cookies) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, nullptr));
            if (!tree) continue;
            const xcb_window_t* kids = xcb_query_tree_children(tree.get());
            children.insert(children.end(), kids,
                            kids + xcb_query_tree_children_length(tree.get()));
        }
        std::vector<xcb_get_window_attributes_cookie_t> attribute_cookies;
        attribute_cookies.reserve(children.size());
        for (xcb_window_t w : children)
            attribute_cookies.push_back(xcb_get_window_attributes(c, w));
        std::vector<xcb_window_t> viewable;
        for (size_t i = 0; i < children.size(); ++i) {
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, attribute_cookies[i], nullptr));
            // VIEWABLE means that the window and all its ancestors are mapped, so leaving out the
            // rest cannot lose a viewable descendant. Index i pairs each reply with its window, as
            // requests went out in the order of children.
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                viewable.push_back(children[i]);
            }
        }
        std::vector<xcb_get_property_cookie_t> pid_cookies;
        tree_cookies.clear();
        for (xcb_window_t w : viewable) {
            if (pid_atom != XCB_ATOM_NONE) {
                pid_cookies.push_back(xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1));
            }
            tree_cookies.push_back(xcb_query_tree(c, w));
        }
        for (auto cookie : pid_cookies) {
            Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, cookie, nullptr));
            // A window without the property replies with format 0 and no value, so both must be
            // checked before the four bytes are read. The set keeps one entry for a process with
            // several windows.
            if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
                pids.insert(*static_cast<const uint32_t*>(xcb_get_property_value(pid.get())));
            }
        }
    }

    WindowNames names;
    for (auto cookie : class_cookies) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        // A window that vanished since the list was read is not listed by wmctrl either.
        if (!reply) continue;
        names.class_instances.push_back(
            reply->type == XCB_ATOM_NONE ? std::string("N/A") : wm_class_instance(reply.get()));
    }
    // Goes by ascending pid and drops those without a name. Two processes of the same program give
    // the name twice.
    for (uint32_t pid : pids) {
        if (auto name = process_name(static_cast<long>(pid))) names.process_names.push_back(*name);
    }
    // Tested last because a broken connection also yields null replies, which the loops above take
    // for vanished windows; without it a partial list would pass as complete.
    if (xcb_connection_has_error(c)) return std::nullopt;
    return names;
}

}  // namespace zuxa::platform
