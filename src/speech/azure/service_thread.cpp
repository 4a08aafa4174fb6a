/*
 * Runs one lazily created background thread with an event loop and a context object that receives
 * queued calls. The first use starts both; a post routine of the application object tears them
 * down. Callers reach the thread by queuing a task or by queuing one and waiting on a future. The
 * mutex guards the two global pointers, which are set and cleared together.
 */
#include "speech/azure/service_thread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zuxa::azure {

namespace {

std::mutex g_mutex;
QThread* g_thread = nullptr;
QObject* g_context = nullptr;

void shut_down() {
    std::lock_guard lock(g_mutex);
    if (g_thread == nullptr) return;
    // The context belongs to the service thread, so it is deleted there, and before quit(), while
    // the event loop can still take the call.
    QMetaObject::invokeMethod(
        g_context, [] { delete g_context; }, Qt::BlockingQueuedConnection);
    g_context = nullptr;
    g_thread->quit();
    g_thread->wait();
    delete g_thread;
    g_thread = nullptr;
}

}  // namespace

QThread* ServiceThread::instance() {
    std::lock_guard lock(g_mutex);
    if (g_thread != nullptr) return g_thread;
    if (QCoreApplication::instance() == nullptr) {
        throw std::runtime_error(
            "The speech service layer needs a QCoreApplication or QApplication object");
    }
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("speech service"));
    auto* context = new QObject();
    context->moveToThread(thread);
    thread->start();
    g_thread = thread;
    g_context = context;
    qAddPostRoutine(shut_down);  // runs in ~QCoreApplication
    return g_thread;
}

QObject* ServiceThread::context() {
    instance();
    std::lock_guard lock(g_mutex);
    return g_context;
}

bool ServiceThread::on_service_thread() {
    std::lock_guard lock(g_mutex);
    return g_thread != nullptr && QThread::currentThread() == g_thread;
}

void ServiceThread::post(std::function<void()> task) {
    QMetaObject::invokeMethod(context(), std::move(task), Qt::QueuedConnection);
}

void ServiceThread::run_and_wait(const std::function<void()>& task,
                                 std::chrono::milliseconds timeout) {
    if (on_service_thread()) {
        task();
        return;
    }
    // Shared with the queued task, which may still run after the waiter has timed out and left.
    // The task itself is copied for the same reason, so whatever it refers to must outlive the
    // wait.
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    post([task, promise] {
        try {
            task();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (future.wait_for(timeout) != std::future_status::ready) {
        throw std::runtime_error("The speech service thread did not answer in time");
    }
    future.get();
}

}  // namespace zuxa::azure
