#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/instance_channel.h"
#include "platform/local_channel.h"
#include "shell/settings.h"

namespace zuxa {

// The exit status of `zuxa toggle|show|hide|quit` when no instance runs.
inline constexpr int NOT_RUNNING_STATUS = 3;

// How long a request waits for the running program's answer: one that is still starting
// takes it up only once its window exists (a keychain may keep it a few seconds).
inline constexpr std::chrono::milliseconds REMOTE_REQUEST_TIMEOUT{10000};

// What the verbs work with; the real ones by default, fakes in tests.
struct RemoteVerbDeps {
    Settings::EnvLookup env;  // the process environment by default
    std::function<platform::LocalChannelAnswer(
        const std::string& address, const std::string& request, std::chrono::milliseconds timeout,
        bool until_closed)>
        ask = platform::ask_local_server;
};

// `zuxa toggle|show|hide|quit`: the running program starts or stops listening, shows or hides
// its window, or quits, as its hotkeys and tray do, so that a desktop without global key grabs
// (Wayland) can bind its own shortcuts to them. 0 done (for quit: after the program let go of
// its lock, or the time-out), NOT_RUNNING_STATUS with "Zuxa is not running" when none runs,
// 1 for any other failure, 2 for a bad argument.
int run_remote_verb(InstanceRequest request, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err, const RemoteVerbDeps& deps);

// The four verbs' rows in the command-line table.
std::vector<CommandLineVerb> remote_verbs();

}  // namespace zuxa
