// `zuxa autostart`: what it says and returns for each word, over an autostart that records
// what it was asked.
#include "app/autostart_verb.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zuxa::test {
namespace {

struct Recorded {
    bool on = false;
    std::filesystem::path executable, working_dir;
    std::string fail_with;
};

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
    std::string location() const override { return "/cfg/autostart/io.github.zuxa.Zuxa.desktop"; }

  private:
    Recorded& r_;
};

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run(Recorded& recorded, const std::vector<std::string>& args) {
    AutostartVerbDeps deps;
    deps.create_autostart = [&recorded] { return std::make_unique<RecordingAutostart>(recorded); };
    deps.executable = [] { return std::filesystem::path("/usr/bin/zuxa"); };
    deps.working_dir = [] { return std::filesystem::path("/home/user/notes"); };
    std::ostringstream out, err;
    const int status = autostart_verb(deps).run(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(AutostartVerb, OnStartsAtLoginInTheCurrentFolder) {
    Recorded recorded;
    const Outcome o = run(recorded, {"on"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(recorded.on);
    EXPECT_EQ(recorded.executable, "/usr/bin/zuxa");
    EXPECT_EQ(recorded.working_dir, "/home/user/notes");
    EXPECT_EQ(o.out,
              "Zuxa will start when you log in, in /home/user/notes "
              "(/cfg/autostart/io.github.zuxa.Zuxa.desktop).\n");
    EXPECT_EQ(run(recorded, {"status"}).out, "on (/cfg/autostart/io.github.zuxa.Zuxa.desktop)\n");
}

TEST(AutostartVerb, OffSaysWhetherItWasOn) {
    Recorded recorded;
    recorded.on = true;
    Outcome o = run(recorded, {"off"});
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(recorded.on);
    EXPECT_EQ(o.out, "Zuxa will no longer start when you log in.\n");
    o = run(recorded, {"off"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Zuxa was not set to start when you log in.\n");
    EXPECT_EQ(run(recorded, {"status"}).out.rfind("off (", 0), 0u);
}

TEST(AutostartVerb, FailuresAndBadWords) {
    Recorded recorded;
    recorded.fail_with = "cannot write /cfg: Permission denied";
    for (const char* word : {"on", "off"}) {
        const Outcome o = run(recorded, {word});
        EXPECT_EQ(o.status, 1) << word;
        EXPECT_EQ(o.err, "zuxa: cannot write /cfg: Permission denied\n") << word;
        EXPECT_EQ(o.out, "");
    }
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

}  // namespace
}  // namespace zuxa::test
