// A small X client that records what it receives: the text of every key press (as the
// client's own keymap turns it into UTF-8) goes to <out>.txt, one line per key press with its
// keysym name to <out>.keys. When mapped and focused it writes its window id to <out>.ready.
// Usage: typing_target <out-prefix> [wm-class-instance]
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out-prefix [class]\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    std::string instance = argc > 2 ? argv[2] : "typing-target";
    if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
    XSetLocaleModifiers("@im=none");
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
    XSelectInput(dpy, win,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask |
                     FocusChangeMask);
    XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                            win, XNFocusWindow, win, nullptr)
                : nullptr;
    XMapRaised(dpy, win);

    FILE* text = std::fopen((prefix + ".txt").c_str(), "wb");
    FILE* keys = std::fopen((prefix + ".keys").c_str(), "wb");
    if (!text || !keys) return 1;
    bool ready = false;
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (XFilterEvent(&ev, None)) continue;
        if (ev.type == MapNotify && !ready) {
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
            int n = 0;
            if (ic) {
                Status status;
                n = Xutf8LookupString(ic, &ev.xkey, buf, sizeof buf - 1, &sym, &status);
                if (status != XLookupChars && status != XLookupBoth) n = 0;
            } else {
                n = XLookupString(&ev.xkey, buf, sizeof buf - 1, &sym, nullptr);
            }
            if (n > 0) {
                std::fwrite(buf, 1, static_cast<size_t>(n), text);
                std::fflush(text);
            }
            const char* name = XKeysymToString(sym);
            std::fprintf(keys, "%s %u\n", name ? name : "NoSymbol", ev.xkey.state);
            std::fflush(keys);
        }
    }
}
