// Which database a start uses, over real folders: named, the working folder's, the standard
// one, the home folder's of earlier versions.
#include "app/database_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

namespace zuxa::test {
namespace {

namespace fs = std::filesystem;
using Origin = DatabaseLocation::Origin;
using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the lookup stays valid after a temporary env is
// gone. A variable set to "" is returned as an empty string, and only an absent one gives nullopt.
Settings::EnvLookup lookup(const Env& env) {
    return [env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// Gives each test its own folder tree under a random name. Environment, working folder and system
// type are passed in as values, so the process's own environment and directory are never changed.
class DatabaseLocationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        root = fs::temp_directory_path() / ("zuxa-db-location-" + std::to_string(random()));
        for (const char* dir : {"home", "work", "elsewhere", "config/zuxa"})
            fs::create_directories(root / dir);
    }
    void TearDown() override { fs::remove_all(root); }

    // An empty file is enough, since these tests look only at where a database is found and not at
    // what it holds.
    static void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "";
    }
    void write_settings(const std::string& text) {
        std::ofstream(root / "config/zuxa/zuxa.conf") << text;
    }
    // Loads the settings through the same lookup and file that the search gets, so a name from
    // either ZUXA_DB or the settings file takes part, as does the folder of that file. No settings
    // file is there unless the test wrote one.
    DatabaseLocation find(const Env& env, const fs::path& working_dir,
                          const std::string& os = "linux") {
        DatabaseSearch search;
        search.env = lookup(env);
        search.working_dir = working_dir;
        search.settings_file = root / "config/zuxa/zuxa.conf";
        search.os_type = os;
        return find_database(Settings::load(search.env, search.settings_file), search);
    }
    Env linux_env() const {
        return {{"HOME", (root / "home").string()}, {"XDG_DATA_HOME", (root / "data").string()}};
    }

    fs::path root;
};

TEST_F(DatabaseLocationTest, EachPlaceInItsOrder) {
    const fs::path standard = root / "data/zuxa/zuxa.db";
    // One arrangement of files and the place that must win. present lists the database files to
    // create before the search.
    struct Case {
        const char* what;
        std::vector<fs::path> present;
        fs::path working_dir;
        fs::path want;
        Origin origin;
        fs::path folder = {};  // a folder where a file might be
    };
    // The home folder's file counts in two ways. Found from elsewhere it gives way to the standard
    // one, but when the program is started in the home folder it is the working folder's file and
    // comes first.
    const std::vector<Case> cases = {
        {"nothing yet: the standard place", {}, root / "work", standard, Origin::standard},
        {"the working folder's, before the standard one",
         {root / "work/zuxa.db", standard},
         root / "work",
         root / "work/zuxa.db",
         Origin::working_folder},
        {"elsewhere: the standard one",
         {root / "work/zuxa.db", standard},
         root / "elsewhere",
         standard,
         Origin::standard},
        {"the home folder's of a menu start, while no standard one exists",
         {root / "home/zuxa.db"},
         root / "elsewhere",
         root / "home/zuxa.db",
         Origin::home_folder},
        {"the standard one once it exists",
         {root / "home/zuxa.db", standard},
         root / "elsewhere",
         standard,
         Origin::standard},
        {"started in the home folder",
         {root / "home/zuxa.db", standard},
         root / "home",
         root / "home/zuxa.db",
         Origin::working_folder},
        {"a folder named zuxa.db is no database",
         {},
         root / "elsewhere",
         standard,
         Origin::standard,
         root / "elsewhere/zuxa.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. remove_all is used for the zuxa.db paths too,
        // because one case makes a folder of that name.
        fs::remove_all(root / "data");
        for (const char* file : {"work/zuxa.db", "home/zuxa.db", "elsewhere/zuxa.db"})
            fs::remove_all(root / file);
        for (const fs::path& file : c.present) touch(file);
        if (!c.folder.empty()) fs::create_directories(c.folder);
        const DatabaseLocation found = find(linux_env(), c.working_dir);
        EXPECT_EQ(found.path, c.want);
        EXPECT_EQ(found.origin, c.origin);
        // The standard folder is reported whichever place won, so that a description can say where
        // an old database should move.
        EXPECT_EQ(found.standard_folder, root / "data/zuxa");
    }
    // Finding creates nothing.
    fs::remove_all(root / "data");
    // The result is not needed: the call is made only to see that it leaves the data folder
    // uncreated.
    find(linux_env(), root / "work");
    EXPECT_FALSE(fs::exists(root / "data"));
}

TEST_F(DatabaseLocationTest, TheStandardFolderOfEachSystem) {
    const std::string home = (root / "home").string();
    struct Case {
        std::string os;
        Env env;
        fs::path want;
    };
    // An empty XDG_DATA_HOME counts as unset. Without HOME the Linux answer is an empty path and
    // not an error. On Windows, a missing LOCALAPPDATA is derived from USERPROFILE, and darwin
    // takes no notice of XDG_DATA_HOME.
    const std::vector<Case> cases = {
        {"linux", {{"HOME", home}, {"XDG_DATA_HOME", "/x/data"}}, "/x/data/zuxa"},
        {"linux", {{"HOME", home}}, root / "home/.local/share/zuxa"},
        {"linux", {{"HOME", home}, {"XDG_DATA_HOME", ""}}, root / "home/.local/share/zuxa"},
        // A relative XDG_DATA_HOME is ignored, as the base-directory rules say.
        {"linux", {{"HOME", home}, {"XDG_DATA_HOME", "data"}}, root / "home/.local/share/zuxa"},
        {"linux", {}, fs::path()},
        {"windows",
         {{"LOCALAPPDATA", "C:/Users/u/AppData/Local"}, {"USERPROFILE", "C:/Users/u"}},
         "C:/Users/u/AppData/Local/Zuxa"},
        {"windows", {{"USERPROFILE", "C:/Users/u"}}, "C:/Users/u/AppData/Local/Zuxa"},
        {"darwin",
         {{"HOME", home}, {"XDG_DATA_HOME", "/x/data"}},
         root / "home/Library/Application Support/Zuxa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.os + " " + c.want.string());
        // The system is an argument, so the rules of all three can be checked on any one of them.
        EXPECT_EQ(standard_data_folder(lookup(c.env), c.os), c.want);
    }
}

TEST_F(DatabaseLocationTest, ANamedDatabaseWinsAndRelativeNamesHaveAFixedBase) {
    // This file would win if nothing were named, so each result below also shows that a name comes
    // before the working folder.
    touch(root / "work/zuxa.db");
    Env env = linux_env();
    // The settings file: relative to its own folder, whatever the working folder.
    write_settings("[store]\ndatabase=notes/history.db\n");
    // notes/history.db is taken from the folder of zuxa.conf, giving config/zuxa/notes/history.db
    // although the search starts in work.
    DatabaseLocation found = find(env, root / "work");
    EXPECT_EQ(found.path, root / "config/zuxa/notes/history.db");
    EXPECT_EQ(found.origin, Origin::named);
    EXPECT_NE(found.description().find("store/database in"), std::string::npos);
    write_settings("[store]\ndatabase=" + (root / "abs.db").string() + "\n");
    EXPECT_EQ(find(env, root / "work").path, root / "abs.db");
    // The environment wins; relative to the working folder, as a shell user means it.
    env["ZUXA_DB"] = "sub/../mine.db";
    // The settings file still names abs.db, so this shows the environment winning over it. The
    // path comes back normalized: sub/../mine.db becomes mine.db in elsewhere, though no folder
    // sub exists.
    found = find(env, root / "elsewhere");
    EXPECT_EQ(found.path, root / "elsewhere/mine.db");
    EXPECT_NE(found.description().find("ZUXA_DB"), std::string::npos);
    // Named, it needs no home folder.
    EXPECT_EQ(find({{"ZUXA_DB", (root / "abs.db").string()}}, root / "work").path, root / "abs.db");
}

TEST_F(DatabaseLocationTest, NoHomeFolderIsSaidNotGuessed) {
    // With an empty environment, nothing named and no zuxa.db in the folder, there is no place
    // left to choose, so the search throws.
    EXPECT_THROW(find({}, root / "elsewhere"), std::runtime_error);
    // A working folder's database needs none.
    touch(root / "work/zuxa.db");
    EXPECT_EQ(find({}, root / "work").origin, Origin::working_folder);
}

TEST_F(DatabaseLocationTest, AnOldPlaceSaysWhereToMoveIt) {
    touch(root / "work/zuxa.db");
    // The description must hold both the path in use and the standard path it could be moved to.
    const DatabaseLocation found = find(linux_env(), root / "work");
    const std::string text = found.description();
    EXPECT_NE(text.find((root / "work/zuxa.db").string()), std::string::npos) << text;
    EXPECT_NE(text.find((root / "data/zuxa/zuxa.db").string()), std::string::npos) << text;
    EXPECT_NE(text.find("move"), std::string::npos) << text;
    fs::remove(root / "work/zuxa.db");
    // With the old file gone the standard place is chosen, and the exact comparison shows that the
    // advice to move has gone as well.
    EXPECT_EQ(find(linux_env(), root / "work").description(),
              "Database: " + (root / "data/zuxa/zuxa.db").string());
}

}  // namespace
}  // namespace zuxa::test
