#pragma once

#include <sys/types.h>

#include <QString>
#include <atomic>
#include <string>
#include <thread>

namespace zuxa::test {

// A PulseAudio server of the test's own, in `dir`: a null speaker and, unless started without
// it, a microphone that reads a pipe. Started and stopped by its process id, with no way to the
// desktop's own server or session bus. A program reaches it through PULSE_SERVER=address().
class PrivateAudioServer {
  public:
    explicit PrivateAudioServer(const QString& dir);
    ~PrivateAudioServer();
    PrivateAudioServer(const PrivateAudioServer&) = delete;
    PrivateAudioServer& operator=(const PrivateAudioServer&) = delete;

    QString runtime() const;
    QString socket() const;
    QString pipe() const;
    QString address() const { return QStringLiteral("unix:") + socket(); }

    // False when pulseaudio cannot be found or its socket does not appear.
    bool start(bool with_microphone = true);
    void stop();
    // The microphone appears on the running server, as a headset plugged in again does, and
    // becomes its default. False when pactl fails.
    bool add_microphone();

  private:
    QString dir_;
    pid_t pid_ = -1;
};

// Silence into a microphone pipe at about real time, so the microphone delivers; a pipe whose
// reader went away is opened again (SIGPIPE is ignored from then on, process-wide).
class PipeFeeder {
  public:
    explicit PipeFeeder(std::string pipe);
    ~PipeFeeder();
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

  private:
    std::string pipe_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace zuxa::test
