/*
 * Reports key and button presses to a callback, leaving out those from devices that the injecting
 * test accepts. The constructor selects the events, learns the device ids and only then starts the
 * thread, which from there on is the one that uses the X connection and runs the callback. That
 * thread sleeps on the X socket and a pipe; the destructor writes to the pipe to wake it, joins it
 * and then releases what it used.
 */
#include "platform/x11/x11_user_input_watcher.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/x11/x11_backend.h"

namespace zuxa::platform {

namespace {

// The size test comes first because the subtraction would wrap for a shorter text. With "Virtual
// core XTEST pointer" (26) and " XTEST pointer" (14), the part from index 12 is compared.
bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool X11UserInputWatcher::is_injecting_device(std::string_view device_name) {
    return ends_with(device_name, " XTEST keyboard") || ends_with(device_name, " XTEST pointer");
}

X11UserInputWatcher::X11UserInputWatcher(Callback on_input, InjectingTest injecting)
    : on_input_(std::move(on_input)), injecting_(std::move(injecting)) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no X display");
    int event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success) {
        XCloseDisplay(display_);
        throw std::runtime_error("the X server has no XInput 2");
    }
    int fds[2];
    // Non-blocking, so that emptying the pipe in _run() ends with a failed read instead of
    // hanging. The destructor does not run when a constructor throws, hence the closing by hand.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display_);
        throw std::runtime_error("no wake-up pipe for the input watcher");
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];

    // Raw events go to the root window only, whoever has the focus, and are never consumed.
    const Window root = DefaultRootWindow(display_);
    unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw_bits, XI_RawKeyPress);
    XISetMask(raw_bits, XI_RawButtonPress);
    unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy_bits, XI_HierarchyChanged);
    XIEventMask masks[2] = {
        {XIAllMasterDevices, static_cast<int>(sizeof raw_bits), raw_bits},
        {XIAllDevices, static_cast<int>(sizeof hierarchy_bits), hierarchy_bits},
    };
    XISelectEvents(display_, root, masks, 2);
    // Asked for after the selection: a device added in between still sends a hierarchy event,
    // which makes _run() learn the list again.
    _learn_devices();
    XSync(display_, False);
    thread_ = std::thread([this] { _run(); });
}

X11UserInputWatcher::~X11UserInputWatcher() {
    stop_ = true;
    const char byte = 0;
    [[maybe_unused]] auto written = ::write(wake_write_, &byte, 1);
    if (thread_.joinable()) thread_.join();
    XCloseDisplay(display_);
    ::close(wake_read_);
    ::close(wake_write_);
}

void X11UserInputWatcher::_learn_devices() {
    injecting_ids_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        const bool slave = device.use == XISlaveKeyboard || device.use == XISlavePointer ||
                           device.use == XIFloatingSlave;
        if (slave && device.name && injecting_(device.name)) injecting_ids_.insert(device.deviceid);
    }
    if (devices) XIFreeDeviceInfo(devices);
}

void X11UserInputWatcher::_run() {
    const int x_fd = ConnectionNumber(display_);
    while (!stop_.load()) {
        // Xlib may already have queued events while it waited for a reply, as in _learn_devices().
        // The socket would not wake poll() for those, so the queue is emptied before each sleep.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) continue;
            if (!XGetEventData(display_, cookie)) continue;
            if (cookie->evtype == XI_HierarchyChanged) {
                _learn_devices();
            } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawButtonPress) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                // sourceid is the slave that made the press; deviceid would name the master, which
                // real and XTest devices share.
                if (!injecting_ids_.contains(raw->sourceid) && on_input_) on_input_();
                presses_seen_.fetch_add(1);
            }
            XFreeEventData(display_, cookie);
        }
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        ::poll(fds, 2, -1);
        char drain[64];
        while (::read(wake_read_, drain, sizeof drain) > 0) {
        }
    }
}

std::unique_ptr<UserInputWatcher> create_x11_user_input_watcher(
    UserInputWatcher::Callback on_input) {
    return std::make_unique<X11UserInputWatcher>(std::move(on_input));
}

}  // namespace zuxa::platform
