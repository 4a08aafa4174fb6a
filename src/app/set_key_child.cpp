/*
 * Runs the set-key verb as a child process, feeds it the key and turns the way it ended into an
 * empty text or a reason.
 */
#include "app/set_key_child.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTimer>

#include "app/set_key_verb.h"

namespace zuxa {

std::string store_key_with_set_key(const std::filesystem::path& executable, const std::string& kind,
                                   const std::string& key) {
    QProcess child;
    child.setProgram(QString::fromStdString(executable.string()));
    child.setArguments({QStringLiteral("set-key"), QString::fromStdString(kind)});
    child.start();
    if (!child.waitForStarted(5000))
        return "zuxa set-key could not be started (" + child.errorString().toStdString() + ")";
    // Standard input keeps the key out of the child's argument list. Closing the channel gives the
    // child its end of input once the key has been written.
    child.write(QByteArray::fromStdString(key + "\n"));
    child.closeWriteChannel();
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    // The verb's own time-out, plus its start.
    QTimer::singleShot(SET_KEY_TIMEOUT + std::chrono::seconds(10), &loop, &QEventLoop::quit);
    // A child that has already ended will not send finished again, and the loop would then run
    // until the timer.
    if (child.state() != QProcess::NotRunning) loop.exec();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(3000);
        return "the system keychain gave no answer in time; nothing was stored";
    }
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) return {};
    // Its reason, without the verb's name: "zuxa set-key: the system keychain is not ...".
    std::string why = child.readAllStandardError().trimmed().toStdString();
    if (const std::string prefix = "zuxa set-key: "; why.rfind(prefix, 0) == 0)
        why.erase(0, prefix.size());
    // Only the first line is kept: "zuxa set-key: no access\nmore" has lost its prefix above and
    // becomes "no access" here.
    if (const auto end = why.find('\n'); end != std::string::npos) why.erase(end);
    return why.empty() ? "zuxa set-key failed" : why;
}

}  // namespace zuxa
