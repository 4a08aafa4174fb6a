/*
 * Reads the PRIMARY selection as UTF-8 text over a short-lived xcb connection of its own.
 * read_selection() finds the owner, creates a window to receive the data, gets a server timestamp,
 * then asks for UTF8_STRING and, if that is refused, for STRING. The owner writes its answer into
 * a property of the window, which take_property() copies and deletes; large texts repeat that step
 * piece by piece. Waits for events go through wait_for() with a deadline. No owner or no text form
 * gives an empty string, while an owner that answers too late leads to a SelectionError.
 */
#include "platform/x11/x11_primary_selection.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/x11/x11_backend.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

using Clock = std::chrono::steady_clock;

// xcb hands out replies and events allocated with malloc, so they have to be released with free,
// not delete.
template <typename T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Owned<T> owned(T* pointer) {
    return Owned<T>(pointer, &std::free);
}

class Connection {
  public:
    explicit Connection(const std::string& display) {
        // An empty name becomes null, which makes xcb use the DISPLAY variable. screen_ receives
        // the number of the preferred screen, which screen() then looks up in the list of roots.
        connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_);
        if (xcb_connection_has_error(connection_)) {
            throw SelectionError("the selection cannot be read: the X display cannot be opened");
        }
    }
    ~Connection() { xcb_disconnect(connection_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const {
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_ && roots.rem > 0; ++i) xcb_screen_next(&roots);
        return roots.data;
    }

  private:
    xcb_connection_t* connection_ = nullptr;
    int screen_ = 0;
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    // The 0 means that an atom which does not exist yet is created rather than reported as
    // missing.
    const auto reply = owned(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    if (!reply) throw SelectionError("the selection cannot be read: the X server did not answer");
    return reply->atom;
}

// The first event that `wanted` accepts; null once `deadline` has passed. Other events are
// dropped.
Owned<xcb_generic_event_t> wait_for(xcb_connection_t* c, Clock::time_point deadline,
                                    const std::function<bool(const xcb_generic_event_t&)>& wanted) {
    for (;;) {
        // Events already received are drained before the clock is checked, so an answer that is
        // there is still found when the deadline has just passed.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            auto held = owned(event);
            if (wanted(*event)) return held;
        }
        if (xcb_connection_has_error(c)) {
            throw SelectionError("the selection cannot be read: the X connection was lost");
        }
        // Rounded up: a deadline less than a millisecond away has not passed yet, and the
        // caller tells which deadline ran out by the clock.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return owned<xcb_generic_event_t>(nullptr);
        // The result of poll does not matter: whether it timed out, was interrupted or has data,
        // the loop checks events and clock again.
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

bool is(const xcb_generic_event_t& event, uint8_t type) {
    // The top bit marks events sent by another client, as a SelectionNotify from the owner is:
    // 0x9F & 0x7F = 31, which is XCB_SELECTION_NOTIFY.
    return (event.response_type & 0x7F) == type;
}

// The property's type and value, at most `max_bytes` of it; the property is deleted afterwards
// (which is also what asks an owner for the next piece of an incremental transfer).
std::pair<xcb_atom_t, std::string> take_property(xcb_connection_t* c, xcb_window_t window,
                                                 xcb_atom_t property, std::size_t max_bytes) {
    std::string value;
    xcb_atom_t type = XCB_ATOM_NONE;
    uint32_t offset = 0;  // in 32-bit units, as the protocol counts
    for (;;) {
        // Rounded up to whole units and capped at 2^20 units, 4 MiB, per request. With max_bytes
        // 10 it asks for (10 + 3) / 4 = 3 units, up to 12 bytes, and the resize below cuts the
        // result to 10.
        const std::size_t wanted_units =
            std::min<std::size_t>((max_bytes - value.size() + 3) / 4, std::size_t{1} << 20);
        const auto reply = owned(xcb_get_property_reply(
            c,
            xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset,
                             static_cast<uint32_t>(std::max<std::size_t>(wanted_units, 1))),
            nullptr));
        if (!reply) throw SelectionError("the selection cannot be read: its value is gone");
        type = reply->type;
        const int length = xcb_get_property_value_length(reply.get());
        value.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(length));
        if (value.size() >= max_bytes) {
            value.resize(max_bytes);
            break;
        }
        // An empty reply ends the loop as well, since it would not move the offset on.
        if (reply->bytes_after == 0 || length == 0) break;
        // The division is exact, because a reply that leaves bytes behind fills the whole units
        // requested.
        offset += static_cast<uint32_t>(length) / 4;
    }
    xcb_delete_property(c, window, property);
    // wait_for() only reads, so the delete must be sent now, or the owner would not learn that it
    // can write the next piece.
    xcb_flush(c);
    return {type, value};
}

}  // namespace

std::unique_ptr<SelectionReader> create_x11_primary_selection() {
    return std::make_unique<X11PrimarySelection>();
}

X11PrimarySelection::X11PrimarySelection(std::chrono::milliseconds timeout, std::string display,
                                         std::chrono::milliseconds total_timeout,
                                         std::size_t max_bytes)
    : timeout_(timeout),
      display_(std::move(display)),
      total_timeout_(total_timeout),
      max_bytes_(max_bytes) {}

std::string X11PrimarySelection::read_selection() {
    // An owner that sends slowly without end must not hold read-aloud (and dictation with it).
    const auto read_deadline = Clock::now() + total_timeout_;
    // Closing this connection, on return or on a throw, also removes the window and its property
    // from the server.
    const Connection connection(display_);
    xcb_connection_t* c = connection.get();
    const auto owner = owned(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr));
    if (!owner || owner->owner == XCB_NONE) return "";

    const xcb_atom_t utf8_string = intern(c, "UTF8_STRING");
    const xcb_atom_t incr = intern(c, "INCR");
    const xcb_atom_t property = intern(c, "ZUXA_SELECTION");
    const xcb_window_t window = xcb_generate_id(c);
    // Selected when the window is created, so that no property change on it is missed.
    // SelectionNotify arrives without a mask.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection.screen()->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);

    const std::string no_answer = "the application holding the selection did not answer within " +
                                  std::to_string(timeout_.count()) + " ms";
    // A step gets timeout_, but no more than what is left overall: with 500 ms per step and 300 ms
    // left, it gets 300 ms.
    const auto step_deadline = [&] { return std::min(Clock::now() + timeout_, read_deadline); };
    const auto late = [&] {
        return SelectionError(Clock::now() >= read_deadline
                                  ? "the application holding the selection did not send it "
                                    "within " +
                                        std::to_string(total_timeout_.count()) + " ms"
                                  : no_answer);
    };
    const auto on_our_property = [&](const xcb_generic_event_t& event, uint8_t state) {
        if (!is(event, XCB_PROPERTY_NOTIFY)) return false;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // The state separates new values from deletions, because deleting the property in
        // take_property() raises a notify too.
        return notify.window == window && notify.atom == property && notify.state == state;
    };

    // Owners may refuse a request stamped CurrentTime: a zero-length append fetches the time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
    const auto stamp = wait_for(c, Clock::now() + timeout_, [&](const xcb_generic_event_t& e) {
        return on_our_property(e, XCB_PROPERTY_NEW_VALUE);
    });
    if (!stamp) throw SelectionError("the selection cannot be read: the X server did not answer");
    const xcb_timestamp_t time =
        reinterpret_cast<const xcb_property_notify_event_t*>(stamp.get())->time;
    xcb_delete_property(c, window, property);

    for (const xcb_atom_t target : {utf8_string, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
        xcb_convert_selection(c, window, XCB_ATOM_PRIMARY, target, property, time);
        xcb_flush(c);
        const auto answer = wait_for(c, step_deadline(), [&](const xcb_generic_event_t& e) {
            if (!is(e, XCB_SELECTION_NOTIFY)) return false;
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
            return notify.requestor == window && notify.selection == XCB_ATOM_PRIMARY;
        });
        if (!answer) throw late();
        const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(answer.get());
        if (notify.property == XCB_ATOM_NONE) continue;  // not in this form

        auto [type, value] = take_property(c, window, property, max_bytes_);
        if (type == incr) {
            // Large texts come in pieces, each once the previous one has been taken; an empty
            // piece ends them. Past the bound no further piece is asked for: the connection
            // closes, and the owner's transfer with it.
            value.clear();
            // The notify for the INCR marker itself came before the SelectionNotify and was
            // dropped during that wait, so the first new value seen here is a piece of the text.
            while (value.size() < max_bytes_) {
                const auto piece = wait_for(c, step_deadline(), [&](const xcb_generic_event_t& e) {
                    return on_our_property(e, XCB_PROPERTY_NEW_VALUE);
                });
                if (!piece) throw late();
                auto [piece_type, piece_value] =
                    take_property(c, window, property, max_bytes_ - value.size());
                if (piece_value.empty()) break;
                type = piece_type;
                value += piece_value;
            }
        }
        // STRING is Latin-1 with one byte per character, so a cut at the bound cannot split one.
        if (target != utf8_string) return text::latin1_to_utf8(value);
        // A UTF-8 value cut at the bound may end inside a character: with 5 bytes allowed, three
        // two-byte characters are cut in the middle of the third.
        if (value.size() >= max_bytes_) value.erase(text::whole_characters_length(value));
        return text::clean_utf8(value);
    }
    return "";  // the selection is not text
}

}  // namespace zuxa::platform
