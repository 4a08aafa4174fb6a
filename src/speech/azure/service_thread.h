#pragma once

#include <chrono>
#include <functional>

class QObject;
class QThread;

namespace zuxa::azure {

// The layer's one "speech service" thread: a QThread with its own event loop that owns every
// WebSocket, audio device and network request of the layer. It needs a QCoreApplication (or
// QApplication) to exist in the process; that application's own event loop need not run. The
// thread ends when the application object is destroyed.
class ServiceThread {
  public:
    // Throws std::runtime_error when there is no QCoreApplication.
    static QThread* instance();
    // Runs `task` on the service thread (at once when already on it) and waits for it; rethrows
    // what it threw. Throws std::runtime_error on time-out.
    static void run_and_wait(const std::function<void()>& task, std::chrono::milliseconds timeout);
    // Runs `task` on the service thread in the thread's context object, without waiting.
    static void post(std::function<void()> task);
    static bool on_service_thread();
    // A QObject that lives on the service thread (the target of queued invocations).
    static QObject* context();
};

}  // namespace zuxa::azure
