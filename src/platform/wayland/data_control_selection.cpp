/*
 * Reads the primary selection as UTF-8 text. Each read opens its own connection, checks with
 * refusal() that the compositor offers what is needed, and makes a data-control device whose
 * events fill an Offers record during a round trip. read_selection then picks the best text type
 * of the primary offer, asks for it through a pipe and collects bytes until the end of the text,
 * the size bound, a timeout or a failure. create_data_control_selection goes only as far as the
 * check, so a missing protocol shows before the first read.
 */
#include "platform/wayland/data_control_selection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/wayland/wayland_connection.h"
#include "text/utf8.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace zuxa::platform {

namespace {

using Clock = WaylandConnection::Clock;

const char* const MANAGER_INTERFACE = "zwlr_data_control_manager_v1";
// The primary selection came with version 2.
constexpr std::uint32_t PRIMARY_VERSION = 2;
constexpr std::chrono::milliseconds PROBE_TIMEOUT{2000};

// The text forms, best first; "STRING" is X11's Latin-1, offered for XWayland owners.
const std::array<const char*, 4> UTF8_TYPES = {
    "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "UTF8_STRING", "text/plain"};
const char* const LATIN1_TYPE = "STRING";

// What the device has announced: every offer with its types, and which one is the primary
// selection now.
struct Offers {
    // The keys double as the list of offers to destroy, so an offer is entered even before it
    // names a type.
    std::map<zwlr_data_control_offer_v1*, std::set<std::string>> types;
    zwlr_data_control_offer_v1* primary = nullptr;
    bool finished = false;
};

void on_offer(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    static_cast<Offers*>(data)->types[offer].insert(type);
}

const zwlr_data_control_offer_v1_listener OFFER_LISTENER = {on_offer};

// An offer's types follow as events of the offer itself, so the listener has to be attached here;
// attached after the round trip, it would miss them.
void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<Offers*>(data)->types.emplace(offer, std::set<std::string>{});
    zwlr_data_control_offer_v1_add_listener(offer, &OFFER_LISTENER, data);
}
void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {
    // The clipboard's offer: never received from, destroyed with the others.
}
void on_finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<Offers*>(data)->finished = true;
}
// The offer is null when nothing is selected. A later event replaces an earlier one, so the latest
// state counts.
void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) {
    static_cast<Offers*>(data)->primary = offer;
}

const zwlr_data_control_device_v1_listener DEVICE_LISTENER = {on_data_offer, on_selection,
                                                              on_finished, on_primary_selection};

// The proxies of one read, destroyed in the order the protocol expects.
struct Objects {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    Offers offers;

    // Runs on every way out of read_selection, thrown errors included. The connection is declared
    // before this object there and so is let go after it: a proxy must not be touched once its
    // display is gone.
    ~Objects() {
        for (const auto& entry : offers.types) zwlr_data_control_offer_v1_destroy(entry.first);
        if (device) zwlr_data_control_device_v1_destroy(device);
        if (manager) zwlr_data_control_manager_v1_destroy(manager);
        // A seat bound at version 1 has no release request, so only the client's side of it is
        // freed.
        if (seat) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat));
    }
};

// Owns one descriptor, with -1 for none. Copying is off because two owners would close the same
// number twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        // Without this the destructor would close the number again after a reset, when it may
        // already belong to another file.
        fd_ = -1;
    }

  private:
    int fd_;
};

// Why this compositor cannot give the primary selection; empty when it can.
std::string refusal(const WaylandConnection& connection) {
    // Both callers make a round trip first, since the compositor's announcements arrive only as
    // events.
    const auto manager = connection.find(MANAGER_INTERFACE);
    if (!manager) return "this compositor does not offer it";
    if (manager->version < PRIMARY_VERSION) {
        return "this compositor offers it without the primary selection (version " +
               std::to_string(manager->version) + ")";
    }
    if (!connection.find("wl_seat")) return "this compositor has no seat";
    return "";
}

// For poll(): rounded up, so that 0.4 ms left waits 1 ms instead of spinning at 0, and held at 0
// once the deadline has passed, since a negative timeout would wait forever.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

const std::string CANNOT = "the selection cannot be read: ";

}  // namespace

std::unique_ptr<SelectionReader> create_data_control_selection() {
    // This connection serves the check only and is not handed to the reader.
    const auto connection = WaylandConnection::connect();
    if (!connection) throw SelectionError("the Wayland compositor cannot be reached");
    if (!connection->roundtrip(Clock::now() + PROBE_TIMEOUT)) {
        throw SelectionError("the Wayland compositor did not answer within " +
                             std::to_string(PROBE_TIMEOUT.count()) + " ms");
    }
    const std::string why = refusal(*connection);
    if (!why.empty()) throw SelectionError(why);
    return std::make_unique<DataControlSelection>();
}

DataControlSelection::DataControlSelection(std::chrono::milliseconds timeout,
                                           std::chrono::milliseconds total_timeout,
                                           std::size_t max_bytes)
    : timeout_(timeout), total_timeout_(total_timeout), max_bytes_(max_bytes) {}

std::string DataControlSelection::read_selection() {
    // An owner that sends slowly without end must not hold read-aloud (and dictation with it).
    const auto read_deadline = Clock::now() + total_timeout_;
    // Worked out anew at each wait, so every chunk that arrives restarts the silence limit, but
    // not beyond the total. With 2000 and 5000 ms, a wait that begins 4500 ms into the read ends
    // at 5000, not at 6500.
    const auto step_deadline = [&] { return std::min(Clock::now() + timeout_, read_deadline); };
    const auto late = [&] {
        return SelectionError(
            Clock::now() >= read_deadline
                ? "the application holding the selection did not send it within " +
                      std::to_string(total_timeout_.count()) + " ms"
                : "the application holding the selection did not answer within " +
                      std::to_string(timeout_.count()) + " ms");
    };

    const auto connection = WaylandConnection::connect();
    if (!connection) throw SelectionError(CANNOT + "the Wayland compositor cannot be reached");
    const std::string no_answer = CANNOT + "the Wayland compositor did not answer within " +
                                  std::to_string(timeout_.count()) + " ms";
    if (!connection->roundtrip(step_deadline())) throw SelectionError(no_answer);
    const std::string why = refusal(*connection);
    if (!why.empty()) {
        throw SelectionError(CANNOT + "the Wayland data-control protocol: " + why);
    }

    Objects objects;
    // Both lookups are dereferenced unchecked: an empty refusal() has just shown that the two
    // globals are there.
    const auto manager = *connection->find(MANAGER_INTERFACE);
    const auto seat = *connection->find("wl_seat");
    // Bound at exactly version 2 even if the compositor has a newer one; refusal() has ruled out
    // older ones, for which this bind would be a protocol error.
    objects.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(connection->registry(), manager.name,
                         &zwlr_data_control_manager_v1_interface, PRIMARY_VERSION));
    objects.seat = static_cast<wl_seat*>(
        wl_registry_bind(connection->registry(), seat.name, &wl_seat_interface, 1));
    objects.device = zwlr_data_control_manager_v1_get_data_device(objects.manager, objects.seat);
    zwlr_data_control_device_v1_add_listener(objects.device, &DEVICE_LISTENER, &objects.offers);
    // The device announces the current selections as it is made.
    if (!connection->roundtrip(step_deadline())) throw SelectionError(no_answer);
    zwlr_data_control_offer_v1* primary = objects.offers.primary;
    // No selection is an empty result, not an error, and so is one that offers no text type below.
    if (!primary) return "";

    const auto& types = objects.offers.types[primary];
    const char* wanted = nullptr;
    // The array's order is the preference: an owner offering both "text/plain" and "UTF8_STRING"
    // is asked for "UTF8_STRING".
    for (const char* type : UTF8_TYPES) {
        if (types.count(type)) {
            wanted = type;
            break;
        }
    }
    const bool latin1 = !wanted && types.count(LATIN1_TYPE);
    if (latin1) wanted = LATIN1_TYPE;
    if (!wanted) return "";  // the selection is not text

    int ends[2];
    // O_CLOEXEC keeps a program started meanwhile from inheriting the write end, which would hold
    // the pipe open and hide the end of the text.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw SelectionError(CANNOT + "no pipe for it");
    Fd in(ends[0]);
    {
        Fd out(ends[1]);
        zwlr_data_control_offer_v1_receive(primary, wanted, out.get());
        // The request carries a copy of the write end: ours must close, or the end of the
        // text would never be seen.
        if (wl_display_flush(connection->display()) < 0 && errno != EAGAIN) {
            throw SelectionError(CANNOT + "the Wayland connection was lost");
        }
    }

    std::string value;
    char buffer[16 * 1024];
    for (;;) {
        pollfd fd{in.get(), POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&fd, 1, milliseconds_until(step_deadline()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) throw late();
        if (ready < 0) throw SelectionError(CANNOT + "its pipe failed");
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw SelectionError(CANNOT + "its pipe failed");
        }
        // End of the text: every copy of the write end is closed.
        if (n == 0) break;
        // The size never passes max_bytes_, so the subtraction cannot wrap. With a bound of 20000
        // and two full reads of 16384 bytes, the second adds only 3616.
        value.append(buffer, std::min(static_cast<std::size_t>(n), max_bytes_ - value.size()));
        // Past the bound the rest is not read: our end closes, and the owner's write fails.
        if (value.size() >= max_bytes_) break;
    }

    // Latin-1 has one byte for each character, so a cut at the bound cannot split one and needs no
    // trimming.
    if (latin1) return text::latin1_to_utf8(value);
    // A cut at the bound can fall inside a UTF-8 character of several bytes; the broken piece is
    // dropped before the text is cleaned.
    if (value.size() >= max_bytes_) value.erase(text::whole_characters_length(value));
    return text::clean_utf8(value);
}

}  // namespace zuxa::platform
