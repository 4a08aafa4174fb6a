#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "shell/settings.h"

namespace zuxa {

// One running program per user: the first start holds a lock file and listens on a local
// socket in `dir`; a later start finds the lock taken, asks the first to show its window and
// ends. A lock left by a dead process is taken over.
class SingleInstance : public QObject {
  public:
    explicit SingleInstance(const QString& dir);
    ~SingleInstance() override;

    // True for the first instance (which then listens); false when another one runs.
    bool acquire();
    // In a later start: asks the running instance to show its window. True when delivered.
    bool ask_running_instance_to_show();
    // In the first instance: called on the window thread for each request.
    void set_show_handler(std::function<void()> handler) { show_handler_ = std::move(handler); }

    // The folder of the lock and the socket: the user's runtime folder
    // (platform::user_runtime_folder), which every start of the user agrees on whatever else the
    // environment says, so that a start without XDG_RUNTIME_DIR (from cron, su, a service
    // manager) still finds the running one. ZUXA_RUNTIME_DIR names another (tests give each run
    // its own). Throws std::runtime_error when there is none that is safe to use.
    static QString default_dir(const Settings::EnvLookup& env);

  private:
    QString socket_path_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> show_handler_;
};

}  // namespace zuxa
