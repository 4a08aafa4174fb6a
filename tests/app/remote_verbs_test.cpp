/*
 * Checks the sender's side of the remote verbs: the exit status, both output streams and the
 * request that goes out. The helper run() replaces the channel with a lambda that notes what it
 * was asked in a Sent and returns a prepared answer, so each case picks an outcome and a reply and
 * then looks at what run_remote_verb made of them. The last test leaves deps.ask as it is by
 * default and goes through the real client to an empty folder. The environment lookups know a
 * single variable, ZUXA_RUNTIME_DIR, set to a temporary folder.
 */
#include "app/remote_verbs.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/temp_dir.h"

namespace zuxa::test {
namespace {

using Outcome = platform::LocalChannelAnswer::Outcome;

// The strings and the flag hold the latest call, while calls adds up, so one Sent shared by two
// runs can show that neither of them asked.
struct Sent {
    std::string address, request;
    bool until_closed = false;
    int calls = 0;
};

struct VerbRun {
    int status = -1;
    std::string out, err;
};

VerbRun run(InstanceRequest request, const std::vector<std::string>& args,
            platform::LocalChannelAnswer answer, Sent& sent, const std::string& runtime_dir) {
    RemoteVerbDeps deps;
    // Every other variable reads as unset, so nothing from the real environment reaches the verb.
    deps.env = [runtime_dir](const std::string& name) -> std::optional<std::string> {
        if (name == "ZUXA_RUNTIME_DIR") return runtime_dir;
        return std::nullopt;
    };
    // The answer is copied but sent is held by reference, so it must outlive the run. The timeout
    // is ignored; no test here depends on its length.
    deps.ask = [&sent, answer](const std::string& address, const std::string& line,
                               std::chrono::milliseconds, bool until_closed) {
        sent.address = address;
        sent.request = line;
        sent.until_closed = until_closed;
        ++sent.calls;
        return answer;
    };
    std::ostringstream out, err;
    VerbRun result;
    result.status = run_remote_verb(request, args, out, err, deps);
    result.out = out.str();
    result.err = err.str();
    return result;
}

platform::LocalChannelAnswer answer(Outcome outcome, std::string reply = {},
                                    std::string problem = {}) {
    platform::LocalChannelAnswer a;
    a.outcome = outcome;
    a.reply = std::move(reply);
    a.problem = std::move(problem);
    return a;
}

TEST(RemoteVerbsTest, EachVerbSendsItsWordToTheChannelInTheRuntimeFolder) {
    TempDir dir;
    const std::map<InstanceRequest, std::string> words{{InstanceRequest::toggle, "toggle"},
                                                       {InstanceRequest::show, "show"},
                                                       {InstanceRequest::hide, "hide"},
                                                       {InstanceRequest::quit, "quit"}};
    for (const auto& [request, word] : words) {
        Sent sent;
        const VerbRun r =
            run(request, {}, answer(Outcome::answered, "ok"), sent, dir.path().string());
        EXPECT_EQ(r.status, 0) << word << ": " << r.err;
        EXPECT_EQ(r.out, "") << word;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_EQ(sent.request, word);
        // The address is derived from ZUXA_RUNTIME_DIR alone: the folder plus the socket's file
        // name.
        EXPECT_EQ(sent.address, dir.file("zuxa.sock"));
        // Only a quit waits for the program to let go.
        EXPECT_EQ(sent.until_closed, request == InstanceRequest::quit) << word;
    }
}

TEST(RemoteVerbsTest, EveryOtherOutcomeHasItsStatusAndOneLine) {
    struct Case {
        platform::LocalChannelAnswer answer;
        int status;
        std::string line;
    };
    // The first three carry a problem and no reply. The last two were answered, but a reply other
    // than "ok" still ends in status 1. For the foreign peer the line is "zuxa: ", the problem as
    // given, then "; nothing was sent".
    const Case cases[] = {
        {answer(Outcome::nobody_listening, "", "Connection refused"), NOT_RUNNING_STATUS,
         "Zuxa is not running\n"},
        {answer(Outcome::foreign_peer, "", "/x/zuxa.sock belongs to another user"), 1,
         "zuxa: /x/zuxa.sock belongs to another user; nothing was sent\n"},
        {answer(Outcome::failed, "", "no reply in time"), 1,
         "zuxa: Zuxa did not answer 'toggle': no reply in time\n"},
        {answer(Outcome::answered, "starting"), 1,
         "zuxa: Zuxa is still starting; try again once its window shows\n"},
        {answer(Outcome::answered, "unknown"), 1,
         "zuxa: the running Zuxa does not take 'toggle' (an older version? quit it and start "
         "it again)\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Sent sent;
        const VerbRun r = run(InstanceRequest::toggle, {}, c.answer, sent, dir.path().string());
        EXPECT_EQ(r.status, c.status) << c.line;
        // Compared whole, so an extra line or a missing line end fails too.
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
    }
    // A script must be able to tell "not running" from success (0), other failures (1) and bad
    // arguments (2).
    EXPECT_NE(NOT_RUNNING_STATUS, 0);
    EXPECT_NE(NOT_RUNNING_STATUS, 1);
    EXPECT_NE(NOT_RUNNING_STATUS, 2);
}

TEST(RemoteVerbsTest, HelpAndBadArgumentsSendNothing) {
    TempDir dir;
    Sent sent;
    const VerbRun help = run(InstanceRequest::quit, {"--help"}, answer(Outcome::answered, "ok"),
                             sent, dir.path().string());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: zuxa quit"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Shortcuts on Wayland"), std::string::npos) << help.out;
    const VerbRun bad = run(InstanceRequest::show, {"now"}, answer(Outcome::answered, "ok"), sent,
                            dir.path().string());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("Usage: zuxa show"), std::string::npos) << bad.err;
    // Both runs share this Sent, so zero covers the help and the bad argument. The prepared "ok"
    // alone would not show that nothing was sent.
    EXPECT_EQ(sent.calls, 0);
}

// The real client, with nothing in the folder.
TEST(RemoteVerbsTest, WithNoProgramRunningTheRealClientSaysSo) {
    TempDir dir;
    RemoteVerbDeps deps;
    deps.env = [&dir](const std::string& name) -> std::optional<std::string> {
        if (name == "ZUXA_RUNTIME_DIR") return dir.path().string();
        return std::nullopt;
    };
    std::ostringstream out, err;
    EXPECT_EQ(run_remote_verb(InstanceRequest::toggle, {}, out, err, deps), NOT_RUNNING_STATUS);
    EXPECT_EQ(err.str(), "Zuxa is not running\n");
}

}  // namespace
}  // namespace zuxa::test
