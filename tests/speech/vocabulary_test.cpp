#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "speech/phrase_list.h"
#include "speech/replacement_rules.h"
#include "speech/vocabulary.h"
#include "support/temp_dir.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;

// "N: reason" of each problem, in order.
std::vector<std::string> problem_lines(const std::vector<vocabulary::LineProblem>& problems) {
    std::vector<std::string> out;
    for (const auto& p : problems) out.push_back(std::to_string(p.number) + ": " + p.reason);
    return out;
}

TEST(PhraseList, OnePhraseALineInAnyOfTheUsualFileShapes) {
    struct Case {
        std::string content;
        std::vector<std::string> phrases;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"", {}, {}},
        {"Zuxa\nKubernetes\n", {"Zuxa", "Kubernetes"}, {}},
        {"\xEF\xBB\xBFZuxa\r\nKubernetes\r\n", {"Zuxa", "Kubernetes"}, {}},  // BOM, CRLF
        {"Zuxa\nKubernetes", {"Zuxa", "Kubernetes"}, {}},                    // no last line end
        {"# names\n\n  Zuxa  \n\t\n   # indented comment\nDr. Müller", {"Zuxa", "Dr. Müller"}, {}},
        {"Zuxa\nzuxa\nZuxa\n", {"Zuxa", "zuxa"}, {}},  // the same phrase once
        {"\xC2\xA0Zoë Saldaña\xE3\x80\x80\n", {"Zoë Saldaña"}, {}},
        {"good\nbad \xFF byte\nfine\n", {"good", "fine"}, {"2: not UTF-8 text"}},
        {"C# and F#\n", {"C# and F#"}, {}},
    };
    for (const auto& c : cases) {
        const PhraseList list = PhraseList::parse(c.content);
        EXPECT_EQ(list.phrases, c.phrases) << c.content;
        EXPECT_EQ(problem_lines(list.problems), c.problems) << c.content;
    }
}

TEST(ReplacementRules, BadLinesAreNamedByNumberAndSkipped) {
    const auto parsed = ReplacementRules::parse(
        "# spoken => written\r\n"
        "zuxa => Zuxa\r\n"
        "no arrow here\r\n"
        " => nothing spoken\r\n"
        "nothing written =>   \r\n"
        "\r\n"
        "bad \xC3 utf8 => x\r\n"
        "ZUXA   => again, but exact\r\n"
        "zuxa => twice\r\n"
        "see  you => CU\r\n"
        "see you => repeated with other spacing\r\n");
    EXPECT_EQ(problem_lines(parsed.problems),
              (std::vector<std::string>{"3: no \"=>\" between spoken and written words",
                                        "4: nothing before \"=>\"", "5: nothing after \"=>\"",
                                        "7: not UTF-8 text", "9: the same spoken words as line 2",
                                        "11: the same spoken words as line 10"}));
    EXPECT_EQ(parsed.rules.size(), 3u);
    EXPECT_EQ(parsed.rules.apply("zuxa ZUXA see you"), "Zuxa again, but exact CU");
}

TEST(ReplacementRules, WholeWordsCaseAwareLongestFirstAndNeverChained) {
    const auto parsed = ReplacementRules::parse(
        "zuxa => Zuxa\n"
        "gonna => going to\n"
        "new york => New York\n"
        "new york city => NYC\n"
        "JS => JavaScript\n"
        "c sharp => C#\n"
        "going to => gonna\n"
        "zoe => Zoë\n"
        "straße => Strasse\n"
        "ölkanne => oil can\n"
        "three d => 3D\n"
        "кот => cat\n"
        "ebay => eBay\n"
        "iphone => iPhone\n"
        "won => one\n");
    ASSERT_TRUE(parsed.problems.empty()) << problem_lines(parsed.problems).front();
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"I use zuxa daily", "I use Zuxa daily"},
        {"ZUXA and Zuxa and zUxA", "Zuxa and Zuxa and Zuxa"},
        // Whole words only, in every script: a letter, digit, mark or "_" next to it is part of
        // the word.
        {"Zuxaville zuxa2 _zuxa zuxa_ xzuxa", "Zuxaville zuxa2 _zuxa zuxa_ xzuxa"},
        {"zuxa\u0301 zuxaé", "zuxa\u0301 zuxaé"},
        {"zuxa, zuxa. (zuxa) «zuxa» 'zuxa'", "Zuxa, Zuxa. (Zuxa) «Zuxa» 'Zuxa'"},
        // An apostrophe between letters is inside the word, in both spellings.
        {"He won't go, won’t go, zuxa's", "He won't go, won’t go, zuxa's"},
        {"o'won l’won won' 'won won", "o'won l’won one' 'one one"},
        // A capital at the start carries over; the rest of the written form stays as written.
        {"Gonna do it, gonna", "Going to do it, going to"},
        {"GONNA", "Going to"},
        {"Кот и кот", "Cat и cat"},
        {"Zoe and zoe", "Zoë and Zoë"},
        {"Straße STRASSE straße", "Strasse STRASSE Strasse"},
        {"Ölkanne", "Oil can"},
        // A written form with capitals of its own goes in as written.
        {"Ebay is down, EBAY too", "eBay is down, eBay too"},
        {"Iphone sales rose.", "iPhone sales rose."},
        // A rule with capitals matches exactly that spelling.
        {"JS js Js", "JavaScript js Js"},
        // The longest match wins; white space inside matches any run of it.
        {"new york city and new york", "NYC and New York"},
        {"New  York\u00A0City", "NYC"},
        {"new yorker", "new yorker"},
        {"c sharp three d", "C# 3D"},
        // What a rule wrote is not matched again: "gonna" gives "going to", never back.
        {"gonna going to", "going to gonna"},
        {"", ""},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed.rules.apply(c.in), c.out) << c.in;
}

TEST(ReplacementRules, TextNoRuleMatchesIsKeptByteForByte) {
    const auto parsed = ReplacementRules::parse("zuxa => Zuxa\n");
    const std::string odd = "not \xFF valid, no rule";
    EXPECT_EQ(parsed.rules.apply(odd), odd);
    EXPECT_EQ(ReplacementRules{}.apply(odd), odd);
}

// The two files in a folder of the test's own, and the lines reported about them.
class VocabularyTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> reports;
    Vocabulary vocabulary{{dir.path() / "phrases.txt", dir.path() / "replacements.txt"},
                          [this](const std::string& line) {
                              std::lock_guard lock(mutex);
                              reports.push_back(line);
                          }};

    // Written elsewhere and renamed over the file, as many editors save.
    void replace_by_rename(const std::string& name, const std::string& content) {
        const fs::path temporary = dir.path() / (name + ".new");
        std::ofstream(temporary, std::ios::binary) << content;
        fs::rename(temporary, dir.path() / name);
    }
};

TEST_F(VocabularyTest, MissingFilesAreEmptyListsAndSayNothing) {
    EXPECT_TRUE(vocabulary.phrases().empty());
    EXPECT_EQ(vocabulary.apply_replacements("zuxa text"), "zuxa text");
    EXPECT_TRUE(reports.empty());
}

TEST_F(VocabularyTest, EditedFilesAreReadAgainAndTheirBadLinesReportedOnce) {
    dir.write("phrases.txt", "Zuxa\n");
    dir.write("replacements.txt", "zuxa => Zuxa\nbroken line\n");
    EXPECT_EQ(vocabulary.phrases(), (std::vector<std::string>{"Zuxa"}));
    EXPECT_EQ(vocabulary.apply_replacements("hello zuxa"), "hello Zuxa");
    EXPECT_EQ(vocabulary.apply_replacements("zuxa again"), "Zuxa again");
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "Vocabulary: replacements.txt line 2 skipped: no \"=>\" between "
                           "spoken and written words"}));

    // Replaced by rename, with a size of its own so the change shows whatever the clock.
    replace_by_rename("replacements.txt", "zuxa => ZUXA!\n");
    replace_by_rename("phrases.txt", "Zuxa\nKubernetes\n");
    EXPECT_EQ(vocabulary.apply_replacements("hello zuxa"), "hello ZUXA!");
    EXPECT_EQ(vocabulary.phrases(), (std::vector<std::string>{"Zuxa", "Kubernetes"}));
    EXPECT_EQ(reports.size(), 1u);

    // Gone: nothing is replaced or sent any more.
    fs::remove(dir.path() / "replacements.txt");
    fs::remove(dir.path() / "phrases.txt");
    EXPECT_EQ(vocabulary.apply_replacements("hello zuxa"), "hello zuxa");
    EXPECT_TRUE(vocabulary.phrases().empty());
}

TEST(VocabularyFiles, BesideTheSettingsFile) {
    const auto files = Vocabulary::Files::beside(fs::path("/home/u/.config/zuxa/zuxa.conf"));
    EXPECT_EQ(files.phrases, fs::path("/home/u/.config/zuxa/phrases.txt"));
    EXPECT_EQ(files.replacements, fs::path("/home/u/.config/zuxa/replacements.txt"));
}

}  // namespace
}  // namespace zuxa
