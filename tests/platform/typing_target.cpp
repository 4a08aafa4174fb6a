// A small X client that records what it receives: the text of every key press (the keysym the
// client's own keymap gives, as UTF-8) goes to <out>.txt, one line per key press with its
// keysym name to <out>.keys. When mapped and focused it writes its window id to <out>.ready.
// With a lag it reads every event as soon as it arrives but handles it only that many
// milliseconds later, as a busy client does: Xlib has then taken in any keymap change that came
// after a key before the key is looked up.
// Usage: typing_target <out-prefix> [wm-class-instance [lag-ms]]
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace {

std::string utf8(unsigned long cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The character a keysym stands for, as X clients translate it (Latin-1, Unicode keysyms and
// the legacy keysyms of the national layouts); "" for keys without a character.
std::string utf8_of(KeySym sym) {
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return utf8(sym);
    if ((sym & 0xFF000000) == 0x01000000) return utf8(sym & 0x00FFFFFF);
    switch (sym) {
        case 0x20AC:
            return utf8(0x20AC);  // EuroSign
        case 0xAAA:
            return utf8(0x2013);  // endash
        case 0xAA9:
            return utf8(0x2014);  // emdash
        case 0xAD0:
            return utf8(0x2018);
        case 0xAD1:
            return utf8(0x2019);
        case 0xAFD:
            return utf8(0x201A);
        case 0xAD2:
            return utf8(0x201C);
        case 0xAD3:
            return utf8(0x201D);
        case 0xAFE:
            return utf8(0x201E);
        case 0xAAE:
            return utf8(0x2026);
        default:
            break;
    }
    // Legacy keysyms (Cyrillic_zhe, Greek_alpha, ...); keypad and function keys stay out.
    if (sym < 0xFD00) {
        if (const auto cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym))) return utf8(cp);
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out-prefix [class]\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    std::string instance = argc > 2 ? argv[2] : "typing-target";
    const auto lag = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 0);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    const Window root = DefaultRootWindow(dpy);
    const Window win = XCreateSimpleWindow(dpy, root, 200, 200, 400, 200, 0, 0, 0xffffff);
    XClassHint hint;
    hint.res_name = instance.data();
    std::string cls = "TypingTarget";
    hint.res_class = cls.data();
    XSetClassHint(dpy, win, &hint);
    XStoreName(dpy, win, "typing target");
    const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    const long pid = getpid();
    XChangeProperty(dpy, win, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(
        dpy, win,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask | FocusChangeMask);
    // Follow keymap changes as toolkits do: through the keyboard extension's own events.
    int xkb_event = 0, xkb_error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0;
    XkbQueryExtension(dpy, &opcode, &xkb_event, &xkb_error, &major, &minor);
    XkbSelectEvents(dpy, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    XMapRaised(dpy, win);

    FILE* text = std::fopen((prefix + ".txt").c_str(), "wb");
    FILE* keys = std::fopen((prefix + ".keys").c_str(), "wb");
    if (!text || !keys) return 1;
    bool ready = false;
    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<Clock::time_point, XEvent>> arrived;
    const auto next_event = [&](XEvent& ev) {
        if (lag.count() == 0) {
            XNextEvent(dpy, &ev);
            return;
        }
        for (;;) {
            while (XPending(dpy)) {
                XEvent in;
                XNextEvent(dpy, &in);
                arrived.emplace_back(Clock::now(), in);
            }
            const auto now = Clock::now();
            if (!arrived.empty() && arrived.front().first + lag <= now) {
                ev = arrived.front().second;
                arrived.pop_front();
                return;
            }
            int wait_ms = -1;
            if (!arrived.empty()) {
                wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               arrived.front().first + lag - now)
                                               .count()) +
                          1;
            }
            pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
            poll(&fd, 1, wait_ms);
        }
    };
    for (;;) {
        XEvent ev;
        next_event(ev);
        if (ev.type == xkb_event) {
            auto* xkb = reinterpret_cast<XkbEvent*>(&ev);
            if (xkb->any.xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(&xkb->map);
        } else if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);  // as every Xlib client must
        } else if (ev.type == MapNotify && !ready) {
            XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
            XSync(dpy, False);
        } else if (ev.type == FocusIn && !ready) {
            ready = true;
            if (FILE* r = std::fopen((prefix + ".ready.tmp").c_str(), "wb")) {
                std::fprintf(r, "%lu\n", win);
                std::fclose(r);
                std::rename((prefix + ".ready.tmp").c_str(), (prefix + ".ready").c_str());
            }
        } else if (ev.type == ButtonPress) {
            std::fprintf(keys, "button %u\n", ev.xbutton.button);
            std::fflush(keys);
        } else if (ev.type == KeyPress) {
            char buf[64];
            KeySym sym = NoSymbol;
            const int n = XLookupString(&ev.xkey, buf, sizeof buf - 1, &sym, nullptr);
            std::string got;
            if (n == 1 && static_cast<unsigned char>(buf[0]) < 0x20) {
                got.assign(buf, 1);  // Return, Tab, and control characters such as Ctrl+C
            } else {
                got = utf8_of(sym);
            }
            if (!got.empty()) {
                std::fwrite(got.data(), 1, got.size(), text);
                std::fflush(text);
            }
            const char* name = XKeysymToString(sym);
            std::fprintf(keys, "%s %u\n", name ? name : "NoSymbol", ev.xkey.state);
            std::fflush(keys);
        }
    }
}
