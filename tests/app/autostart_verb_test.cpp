// `zuxa autostart`: what it says and returns for each word, over an autostart that records
// what it was asked.
#include "app/autostart_verb.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>

namespace zuxa::test {
namespace {

// Lives in the test and not in the autostart, because each run creates a new RecordingAutostart.
// That is how "status" can see what an earlier "on" left behind.
struct Recorded {
    bool on = false;
    std::filesystem::path executable, working_dir;
    std::string fail_with;
};

// Follows the convention that an empty string means success and other text is the reason for the
// failure. With fail_with set, enable() and disable() return it before they touch the recorded
// state.
class RecordingAutostart : public platform::Autostart {
  public:
    explicit RecordingAutostart(Recorded& recorded) : r_(recorded) {}
    std::string enable(const std::filesystem::path& executable,
                       const std::filesystem::path& working_dir) override {
        if (!r_.fail_with.empty()) return r_.fail_with;
        r_.on = true;
        r_.executable = executable;
        r_.working_dir = working_dir;
        return {};
    }
    std::string disable() override {
        if (!r_.fail_with.empty()) return r_.fail_with;
        r_.on = false;
        return {};
    }
    bool enabled() const override { return r_.on; }
    // A fixed path, so that tests can compare whole messages.
    std::string location() const override { return "/cfg/autostart/io.github.zuxa.Zuxa.desktop"; }

  private:
    // Not owned: the Recorded must outlive every autostart made over it.
    Recorded& r_;
};

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run(Recorded& recorded, const std::vector<std::string>& args,
            const std::filesystem::path& working_dir = "/home/user/notes") {
    AutostartVerbDeps deps;
    deps.create_autostart = [&recorded] { return std::make_unique<RecordingAutostart>(recorded); };
    deps.executable = [] { return std::filesystem::path("/usr/bin/zuxa"); };
    deps.working_dir = [working_dir] { return working_dir; };
    std::ostringstream out, err;
    const int status = autostart_verb(deps).run(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(AutostartVerb, OnStartsAtLoginInNoParticularFolder) {
    Recorded recorded;
    // The {} here is an empty path that replaces the default folder, so the message names no
    // folder and the recorded one is empty.
    const Outcome o = run(recorded, {"on"}, {});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(recorded.on);
    EXPECT_EQ(recorded.executable, "/usr/bin/zuxa");
    EXPECT_EQ(recorded.working_dir, "");
    EXPECT_EQ(o.out,
              "Zuxa will start when you log in (/cfg/autostart/io.github.zuxa.Zuxa.desktop).\n");
    // The same Recorded is passed again, so status reports the state that the first run set.
    EXPECT_EQ(run(recorded, {"status"}).out, "on (/cfg/autostart/io.github.zuxa.Zuxa.desktop)\n");
}

TEST(AutostartVerb, AFolderWhoseDatabaseIsInUseIsKept) {
    Recorded recorded;
    const Outcome o = run(recorded, {"on"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(recorded.working_dir, "/home/user/notes");
    EXPECT_EQ(o.out,
              "Zuxa will start when you log in, in /home/user/notes, whose zuxa.db it keeps using "
              "(/cfg/autostart/io.github.zuxa.Zuxa.desktop).\n");
}

TEST(AutostartVerb, OffSaysWhetherItWasOn) {
    Recorded recorded;
    recorded.on = true;
    // The first "off" finds autostart on and the second finds it already off. Both succeed, and
    // only the wording differs.
    Outcome o = run(recorded, {"off"});
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(recorded.on);
    EXPECT_EQ(o.out, "Zuxa will no longer start when you log in.\n");
    o = run(recorded, {"off"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Zuxa was not set to start when you log in.\n");
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(run(recorded, {"status"}).out.rfind("off (", 0), 0u);
}

TEST(AutostartVerb, FailuresAndBadWords) {
    Recorded recorded;
    // A failing autostart gives status 1 with its reason on the error stream, while bad words give
    // status 2 and the usage text.
    recorded.fail_with = "cannot write /cfg: Permission denied";
    for (const char* word : {"on", "off"}) {
        const Outcome o = run(recorded, {word});
        EXPECT_EQ(o.status, 1) << word;
        EXPECT_EQ(o.err, "zuxa: cannot write /cfg: Permission denied\n") << word;
        EXPECT_EQ(o.out, "");
    }
    // No word, an unknown word, one word too many, and the wrong case: the words are matched
    // case-sensitively.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"yes"}, {"on", "off"}, {"ON"}}) {
        const Outcome o = run(recorded, args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("Usage: zuxa autostart on|off|status"), std::string::npos);
    }
    const Outcome help = run(recorded, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: zuxa autostart"), std::string::npos);
}

// The folder comes from the real rule: the working directory only while its zuxa.db is in use.
TEST(AutostartVerb, TheDefaultFolderIsTheWorkingOneWhileItsDatabaseIsInUse) {
    namespace fs = std::filesystem;
    std::random_device random;
    const fs::path root =
        fs::temp_directory_path() / ("zuxa-autostart-verb-" + std::to_string(random()));
    fs::create_directories(root / "home");
    fs::create_directories(root / "notes");
    // The working directory and the environment belong to the whole process, so both are saved
    // here and put back at the end for the tests that follow.
    const fs::path before = fs::current_path();
    // nullopt records a variable that was not set, which is restored by unsetting it and not by
    // making it empty.
    std::optional<std::string> saved[3];
    const char* names[] = {"HOME", "XDG_DATA_HOME", "ZUXA_DB"};
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::unsetenv("ZUXA_DB");
    fs::current_path(root / "notes");

    // Leaves deps.working_dir unassigned, unlike run(), so the verb falls back on its built-in
    // rule. Returns the folder that "on" handed to the autostart.
    const auto working_dir_of_on = [] {
        Recorded recorded;
        AutostartVerbDeps deps;
        deps.create_autostart = [&recorded] {
            return std::make_unique<RecordingAutostart>(recorded);
        };
        deps.executable = [] { return std::filesystem::path("/usr/bin/zuxa"); };
        std::ostringstream out, err;
        EXPECT_EQ(autostart_verb(deps).run({"on"}, out, err), 0) << err.str();
        return recorded.working_dir;
    };
    EXPECT_EQ(working_dir_of_on(), fs::path());
    // Opening the stream creates the file. Though empty, it is enough for the folder to count as
    // one whose database is in use, so the second call gives notes where the first gave an empty
    // path.
    std::ofstream(root / "notes" / "zuxa.db") << "";
    EXPECT_EQ(working_dir_of_on(), root / "notes");

    // Leaves the temporary folder before it is removed below.
    fs::current_path(before);
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace zuxa::test
