/*
 * Steers a Zuxa that is already running by sending one word over the local channel and turning the
 * answer into an exit status. remote_verbs makes a command-line row from each entry of
 * REMOTE_VERBS, and the row's callback ends in run_remote_verb. That function settles help and bad
 * arguments first, then works out the address, asks, and maps the outcome. Help goes to out, every
 * complaint to err.
 */
#include "app/remote_verbs.h"

#include <ostream>
#include <stdexcept>

#include "app/user_folders.h"

namespace zuxa {
namespace {

using Outcome = platform::LocalChannelAnswer::Outcome;

// The verb's word is not kept here: instance_request_word gives it both to the command line and to
// the channel, so the two cannot drift apart.
struct RemoteVerb {
    InstanceRequest request;
    const char* summary;
    const char* usage;
};

constexpr RemoteVerb REMOTE_VERBS[] = {
    {InstanceRequest::toggle, "start or stop listening in the running Zuxa (as Ctrl+Alt+S)",
     "Usage: zuxa toggle\n\nStarts or stops listening in the running Zuxa, as Ctrl+Alt+S does.\n"},
    {InstanceRequest::show, "show the running Zuxa's window",
     "Usage: zuxa show\n\nShows the running Zuxa's window (it takes no keyboard focus).\n"},
    {InstanceRequest::hide, "hide the running Zuxa's window to the tray",
     "Usage: zuxa hide\n\nHides the running Zuxa's window to the tray.\n"},
    {InstanceRequest::quit, "end the running Zuxa (as Ctrl+Alt+X)",
     "Usage: zuxa quit\n\nEnds the running Zuxa, as Ctrl+Alt+X does, and waits until it has.\n"},
};

// The 3 is written out, so it has to follow NOT_RUNNING_STATUS if that changes.
constexpr const char* BINDING_HINT =
    "\nBind it to a shortcut of the desktop's own where Zuxa's hotkeys do not reach\n"
    "(Wayland): see README, \"Shortcuts on Wayland\".\n"
    "Exit status: 0 done, 3 Zuxa is not running, 1 any other failure.\n";

}  // namespace

int run_remote_verb(InstanceRequest request, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err, const RemoteVerbDeps& deps) {
    // Each request handed in must have a row in REMOTE_VERBS, as the help and usage branches read
    // through verb.
    const RemoteVerb* verb = nullptr;
    for (const auto& known : REMOTE_VERBS)
        if (known.request == request) verb = &known;
    // Help counts only as the sole argument: "toggle -h" returns 0, while "toggle -h x" falls
    // through to the usage error and returns 2.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << verb->usage << BINDING_HINT;
        return 0;
    }
    if (!args.empty()) {
        err << verb->usage;
        return 2;
    }
    std::string address;
    try {
        address = instance_channel_address(instance_folder(deps.env));
    } catch (const std::runtime_error& error) {
        err << "zuxa: " << error.what() << "\n";
        return 1;
    }
    const std::string word(instance_request_word(request));
    // The last argument is until_closed, true for quit alone, whose usage text promises to wait
    // until the program has ended.
    const platform::LocalChannelAnswer answer =
        deps.ask(address, word, REMOTE_REQUEST_TIMEOUT, request == InstanceRequest::quit);
    switch (answer.outcome) {
        case Outcome::nobody_listening:
            err << "Zuxa is not running\n";
            return NOT_RUNNING_STATUS;
        case Outcome::foreign_peer:
            err << "zuxa: " << answer.problem << "; nothing was sent\n";
            return 1;
        case Outcome::failed:
            err << "zuxa: Zuxa did not answer '" << word << "': " << answer.problem << "\n";
            return 1;
        case Outcome::answered:
            break;
    }
    // Being answered is not yet success: only the done reply gives 0, and a reply that is neither
    // done nor starting ends in the last message with 1.
    if (answer.reply == INSTANCE_REPLY_DONE) return 0;
    if (answer.reply == INSTANCE_REPLY_STARTING) {
        err << "zuxa: Zuxa is still starting; try again once its window shows\n";
        return 1;
    }
    err << "zuxa: the running Zuxa does not take '" << word
        << "' (an older version? quit it and start it again)\n";
    return 1;
}

std::vector<CommandLineVerb> remote_verbs() {
    std::vector<CommandLineVerb> verbs;
    for (const auto& known : REMOTE_VERBS) {
        CommandLineVerb verb;
        verb.name = std::string(instance_request_word(known.request));
        verb.summary = known.summary;
        verb.run = [request = known.request](const std::vector<std::string>& args,
                                             std::ostream& out, std::ostream& err) {
            // The environment is read when the verb runs, not when the table is built; ask keeps
            // its default.
            RemoteVerbDeps deps;
            deps.env = environment_with_home();
            return run_remote_verb(request, args, out, err, deps);
        };
        verbs.push_back(std::move(verb));
    }
    return verbs;
}

}  // namespace zuxa
