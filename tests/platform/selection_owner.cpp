// An X client that owns selections and answers for them as applications do, for the read-aloud
// tests. It logs every request it gets and every selection it loses.
//
//   selection_owner --ready FILE --log FILE [--primary TEXT] [--clipboard TEXT]
//                   [--silent] [--latin1] [--no-text] [--incr BYTES [--endless]
//                   [--piece-delay MS]]
//
//   --primary TEXT    owns PRIMARY with TEXT (UTF-8)
//   --primary-file F  owns PRIMARY with the contents of file F
//   --clipboard TEXT  owns CLIPBOARD with TEXT
//   --silent          owns PRIMARY and never answers a request for it
//   --latin1          offers PRIMARY only as STRING (Latin-1), refusing UTF8_STRING
//   --no-text         owns PRIMARY but offers no text form at all
//   --incr BYTES      sends PRIMARY in pieces of BYTES through the INCR protocol
//   --endless         ... and never ends it: after the text, the text again, without end
//   --piece-delay MS  ... waiting MS milliseconds before each piece
//
// Writes "ready" to the ready file once it owns everything; log lines are
// "request PRIMARY UTF8_STRING" and "lost CLIPBOARD" (an endless transfer writes
// "sent N bytes" once per MiB instead of a line per piece).
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

xcb_connection_t* c = nullptr;

xcb_atom_t intern(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

std::string atom_name(xcb_atom_t atom) {
    auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!reply) return "?";
    std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

// UTF-8 to Latin-1; characters beyond it become '?'.
std::string latin1(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
            out += cp < 0x100 ? static_cast<char>(cp) : '?';
        } else {
            while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80)
                ++i;
            out += '?';
        }
    }
    return out;
}

struct Transfer {  // one INCR transfer in progress
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    size_t sent = 0;
    bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::string ready_file, log_file, primary, clipboard;
    bool own_primary = false, own_clipboard = false, silent = false, only_latin1 = false,
         no_text = false;
    size_t incr = 0;
    bool endless = false;
    int piece_delay_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--ready") {
            ready_file = value();
        } else if (a == "--log") {
            log_file = value();
        } else if (a == "--primary") {
            primary = value();
            own_primary = true;
        } else if (a == "--primary-file") {
            std::ifstream in(value(), std::ios::binary);
            primary.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            own_primary = true;
        } else if (a == "--clipboard") {
            clipboard = value();
            own_clipboard = true;
        } else if (a == "--silent") {
            silent = own_primary = true;
        } else if (a == "--latin1") {
            only_latin1 = true;
        } else if (a == "--no-text") {
            no_text = own_primary = true;
        } else if (a == "--incr") {
            incr = std::stoul(value());
        } else if (a == "--endless") {
            endless = true;
        } else if (a == "--piece-delay") {
            piece_delay_ms = std::stoi(value());
        }
    }
    int screen_number = 0;
    c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return 1;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&roots);
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, roots.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t CLIPBOARD = intern("CLIPBOARD"), UTF8_STRING = intern("UTF8_STRING"),
                     TARGETS = intern("TARGETS"), INCR = intern("INCR"), ATOM = XCB_ATOM_ATOM;
    std::ofstream log(log_file, std::ios::app);

    // A real timestamp for owning, from a zero-length append.
    const xcb_atom_t stamp = intern("SELECTION_OWNER_STAMP");
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const bool found = (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY;
        if (found) time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
        std::free(e);
        if (found) break;
    }
    if (own_primary) xcb_set_selection_owner(c, window, XCB_ATOM_PRIMARY, time);
    if (own_clipboard) xcb_set_selection_owner(c, window, CLIPBOARD, time);
    for (const auto& [wanted, selection] :
         {std::pair<bool, xcb_atom_t>{own_primary, XCB_ATOM_PRIMARY},
          std::pair<bool, xcb_atom_t>{own_clipboard, CLIPBOARD}}) {
        if (!wanted) continue;
        auto* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
        const bool ours = owner && owner->owner == window;
        std::free(owner);
        if (!ours) return 1;
    }
    std::ofstream(ready_file) << "ready\n";

    std::map<xcb_window_t, Transfer> transfers;
    auto send_piece = [&](xcb_window_t requestor, Transfer& t) {
        if (piece_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(piece_delay_ms));
        if (endless && !t.data.empty()) {
            const size_t at = t.sent % t.data.size();  // round after round of the same text
            const size_t n = std::min(incr, t.data.size() - at);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, t.property, t.type, 8,
                                static_cast<uint32_t>(n), t.data.data() + at);
            if ((t.sent + n) / (1 << 20) != t.sent / (1 << 20))
                log << "sent " << t.sent + n << " bytes" << std::endl;
            t.sent += n;
            return;
        }
        const size_t n = std::min(incr, t.data.size() - t.sent);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, t.property, t.type, 8,
                            static_cast<uint32_t>(n), t.data.data() + t.sent);
        t.sent += n;
        t.done = n == 0;
    };
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const uint8_t type = e->response_type & 0x7F;
        if (type == XCB_SELECTION_CLEAR) {
            auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(e);
            log << "lost " << atom_name(clear->selection) << std::endl;
        } else if (type == XCB_SELECTION_REQUEST) {
            auto* request = reinterpret_cast<xcb_selection_request_event_t*>(e);
            log << "request " << atom_name(request->selection) << " " << atom_name(request->target)
                << std::endl;
            const bool is_primary = request->selection == XCB_ATOM_PRIMARY;
            if (is_primary && silent) {
                std::free(e);
                continue;
            }
            const std::string& text = is_primary ? primary : clipboard;
            const xcb_atom_t property =
                request->property == XCB_ATOM_NONE ? request->target : request->property;
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            notify.property = XCB_ATOM_NONE;
            const bool offers_utf8 = !(is_primary && (only_latin1 || no_text));
            const bool offers_string = !(is_primary && no_text);
            std::string data;
            xcb_atom_t data_type = XCB_ATOM_NONE;
            if (request->target == TARGETS) {
                std::vector<xcb_atom_t> targets = {TARGETS};
                if (offers_utf8) targets.push_back(UTF8_STRING);
                if (offers_string) targets.push_back(XCB_ATOM_STRING);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, ATOM,
                                    32, static_cast<uint32_t>(targets.size()), targets.data());
                notify.property = property;
            } else if (request->target == UTF8_STRING && offers_utf8) {
                data = text;
                data_type = UTF8_STRING;
            } else if (request->target == XCB_ATOM_STRING && offers_string) {
                data = latin1(text);
                data_type = XCB_ATOM_STRING;
            }
            if (data_type != XCB_ATOM_NONE) {
                notify.property = property;
                if (is_primary && incr > 0) {
                    const uint32_t size = static_cast<uint32_t>(data.size());
                    const uint32_t listen = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &listen);
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                        INCR, 32, 1, &size);
                    transfers[request->requestor] = Transfer{property, data_type, data};
                } else {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                        data_type, 8, static_cast<uint32_t>(data.size()),
                                        data.data());
                }
            }
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&notify));
        } else if (type == XCB_PROPERTY_NOTIFY) {
            auto* change = reinterpret_cast<xcb_property_notify_event_t*>(e);
            auto t = transfers.find(change->window);
            if (t != transfers.end() && change->atom == t->second.property &&
                change->state == XCB_PROPERTY_DELETE) {
                // The requestor took the last piece: the next one, or the empty end.
                if (t->second.done) {
                    transfers.erase(t);
                } else {
                    send_piece(change->window, t->second);
                    if (!endless) log << "piece " << t->second.sent << std::endl;
                }
            }
        }
        xcb_flush(c);
        std::free(e);
    }
    return 0;
}
