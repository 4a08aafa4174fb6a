#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/instance_channel.h"
#include "platform/local_server.h"
#include "shell/settings.h"

namespace zuxa {

// One running program per user: the first start holds a lock file and listens on a local
// socket in `dir`; a later start finds the lock taken, asks the first to show its window and
// ends. A lock left by a dead process is taken over. The socket also takes the requests of
// `zuxa toggle|show|hide|quit` (instance_channel.h), one line each, each answered with a line.
class SingleInstance : public QObject {
  public:
    explicit SingleInstance(const QString& dir);
    ~SingleInstance() override;

    // True for the first instance (which then listens); false when another one runs.
    bool acquire();
    // In a later start: asks the running instance to show its window. True when it answered.
    bool ask_running_instance_to_show();
    // In the first instance: carries out each request, on the window thread. Until it is set,
    // requests are answered "starting" and not carried out.
    void set_request_handler(std::function<void(InstanceRequest)> handler) {
        request_handler_ = std::move(handler);
    }

    // instance_folder(env) as a QString.
    static QString default_dir(const Settings::EnvLookup& env);

  private:
    void _answer(platform::LocalServer::Connection connection, const std::string& line);

    QString socket_path_;
    QLockFile lock_;
    std::unique_ptr<platform::LocalServer> server_;
    std::function<void(InstanceRequest)> request_handler_;
};

}  // namespace zuxa
