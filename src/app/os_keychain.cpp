/*
 * Reads, writes and deletes keychain entries through QtKeychain jobs, made to look synchronous.
 * Each method builds a job for its entry and passes it to run_job, which waits in a local event
 * loop and turns the job's error into a KeychainResult. The methods then add what is their own:
 * the secret that was read, or whether a delete really removed the entry.
 */
#include "app/os_keychain.h"

#include "app/keychain_leftovers.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zuxa {
namespace {

using Outcome = KeychainResult::Outcome;

// Runs `job` to its end or to the time-out. A job still running at the time-out is left to
// delete itself when it finishes; nothing of this call is touched then.
template <typename Job>
bool run_job(std::unique_ptr<Job>& job, std::chrono::milliseconds timeout, KeychainResult& result) {
    if (QCoreApplication::instance() == nullptr) {
        result.message = "no application object";
        return false;
    }
    QEventLoop loop;
    bool finished = false;
    // The lambda refers to locals of this call. With loop as the connection's context, the end of
    // loop drops the connection, so a late job cannot reach them.
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // The job has to outlive its finished signal, because its error and the text it read are taken
    // from it afterwards.
    job->setAutoDelete(false);
    job->start();
    // A job may finish inside start(). Its quit() then came before the loop ran and has no effect
    // on a later exec(), which would wait for the timer.
    if (!finished) loop.exec();
    if (!finished) {
        // From here job is null, so callers may use it only when run_job returned true.
        job.release()->setAutoDelete(true);
        const auto seconds = std::chrono::duration<double>(timeout).count();
        result.message = "no answer within " + QString::number(seconds).toStdString() + " s";
        return false;
    }
    switch (job->error()) {
        case QKeychain::NoError:
            result.outcome = Outcome::ok;
            break;
        case QKeychain::EntryNotFound:
            result.outcome = Outcome::not_found;
            break;
        default:
            result.outcome = Outcome::failed;
            result.message = job->errorString().toStdString();
            if (result.message.empty()) result.message = "error " + std::to_string(job->error());
            break;
    }
    // True means that the job answered, even with an error; callers still look at the outcome.
    return true;
}

}  // namespace

KeychainResult OsKeychain::read_key(const std::string& entry) {
    KeychainResult result;
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(QString::fromLatin1(KEYCHAIN_SERVICE));
    job->setKey(QString::fromStdString(entry));
    if (run_job(job, timeout_, result) && result.ok()) {
        result.secret = job->textData().toStdString();
    }
    return result;
}

KeychainResult OsKeychain::write_key(const std::string& entry, const std::string& secret) {
    KeychainResult result;
    auto job = std::make_unique<QKeychain::WritePasswordJob>(QString::fromLatin1(KEYCHAIN_SERVICE));
    job->setKey(QString::fromStdString(entry));
    job->setTextData(QString::fromStdString(secret));
    run_job(job, timeout_, result);
    return result;
}

KeychainResult OsKeychain::delete_key(const std::string& entry) {
    KeychainResult result;
    auto job =
        std::make_unique<QKeychain::DeletePasswordJob>(QString::fromLatin1(KEYCHAIN_SERVICE));
    job->setKey(QString::fromStdString(entry));
    // An entry that was already missing counts as deleted.
    if (run_job(job, timeout_, result) && result.outcome == Outcome::not_found) {
        result.outcome = Outcome::ok;
    }
    if (result.ok()) {
        if (auto why = keychain_left_behind(entry, timeout_)) {
            result.outcome = Outcome::failed;
            result.message = std::move(*why);
        }
    }
    return result;
}

}  // namespace zuxa
