// Task extraction: construction, the answer parsers and process_log_group, with the real client
// against the fake service and a real SQLite store.
#include "ai/ai_processor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ai/openai/openai_client.h"
#include "ai/temp_store.h"
#include "ai/time_text.h"
#include "fakes/fake_chat_server.h"
#include "shell/file_logger.h"
#include "shell/scoped_locale.h"
#include "support/line_collector.h"

namespace zuxa {
namespace {

using fakes::FakeChatServer;
using test::LineCollector;
using testing::TempStore;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace tt = time_text;

// The same key is handed to the client, echoed back by the fake service in a 401 text and expected
// in the bearer header, so one constant serves both the masking check and the authorization check.
const std::string KEY = "sk-processor-test-key-42";

// Points a real client at the fake service. The options carry a factory rather than a finished
// client, so the processor itself makes the client and passes in the key it settled on. The server
// must outlive any processor built from these options.
AIProcessorOptions options_for(const FakeChatServer& server,
                               std::chrono::milliseconds total_timeout = 10s) {
    AIProcessorOptions o;
    o.api_key = KEY;
    const std::string base_url = server.base_url();
    // The address is read beforehand and captured by value with the time-out, so the factory holds
    // no reference to this function's arguments and can be copied along with the options.
    o.client_factory = [base_url, total_timeout](const std::string& key) {
        openai::OpenAIClientOptions c;
        c.api_key = key;
        c.base_url = base_url;
        c.connect_timeout = 2s;
        c.total_timeout = total_timeout;
        return std::make_unique<openai::OpenAIClient>(c);
    };
    return o;
}

// For processors that get no client. The parser tests use this as well, because the parsers work
// on plain text and need neither a key nor a server.
AIProcessorOptions without_key() {
    AIProcessorOptions o;
    o.api_key = "";
    return o;
}

// Each test gets its own store, server and sink, since GoogleTest builds a new fixture object per
// test. Within one test they are shared by every run, so lines, requests and tasks add up unless
// the test clears the sink or opens another store.
class ProcessGroup : public ::testing::Test {
  protected:
    // Stores three rows inside the 09:00 to 12:00 window and reads them back, so the group has the
    // shape the range query delivers. Only the first row has a context text and fractional
    // seconds, which the prompt check relies on.
    void SetUp() override {
        ids = {store.add_log("fix the login screen", "2026-05-10 09:10:00.250000", "Editor, Chat"),
               store.add_log("call the dentist", "2026-05-10 10:00:00"),
               store.add_log("ship the build", "2026-05-10 11:30:00")};
        rows = store.db().get_logs_from_time_range("2026-05-10 09:00:00", "2026-05-10 12:00:00");
        // Tests index into rows and ids directly; a fatal assertion here keeps them from running
        // on a shorter group.
        ASSERT_EQ(rows.size(), 3u);
    }

    // Scripts the replies and sends the group through a new processor. The rows are the snapshot
    // taken in SetUp, so a second call in the same test hands over the same rows whatever the
    // first call marked. The sink goes in by reference, otherwise the lines would end up in a
    // copy.
    bool run(const std::vector<FakeChatServer::Reply>& replies,
             std::chrono::milliseconds total_timeout = 10s) {
        server.script(replies);
        AIProcessor ai(store.db(), std::ref(sink), options_for(server, total_timeout));
        return ai.process_log_group(rows, start, end);
    }

    // One reply with the given message content; nullopt stands for an answer that carries no text
    // at all, which is a different case from text that cannot be parsed.
    bool run_content(const std::optional<std::string>& content) {
        return run({FakeChatServer::completion(content)});
    }

    // False as soon as a single row is marked, so a partly marked group fails the check too;
    // negating "all are marked" would let that through.
    bool none_processed() {
        for (auto id : ids) {
            if (store.log_processed(id)) return false;
        }
        return true;
    }

    TempStore store;
    FakeChatServer server;
    LineCollector sink;
    std::vector<std::int64_t> ids;
    AIProcessor::LogRows rows;
    // These bounds only describe the period: 9 and 12 appear in the prompt as "09:00 AM" and
    // "12:00 PM". Which rows are sent is decided by the group passed in.
    LocalTime start = tt::make_local(2026, 5, 10, 9);
    LocalTime end = tt::make_local(2026, 5, 10, 12);
};

// Both action items belong to the first task and the second task has none, hence two tasks and two
// actions in the counts below. The due dates mix an ISO date, free text and null to show what the
// store keeps of each. The trigger in a later test names "Ship the build", so that title must
// stay.
const char* const TWO_TASKS = R"([
  {"title": "Login fixes", "description": "Fix the login screen.", "priority": "high",
   "status": "in_progress", "category": "Development", "due_date": "2026-05-12",
   "action_items": [{"title": "Fix the login screen", "due_date": "May 12"},
                    {"title": "Ship the build", "due_date": null}]},
  {"title": "Health", "description": "Dentist.", "priority": "low", "status": "pending",
   "category": "Health", "due_date": null, "action_items": []}
])";

TEST_F(ProcessGroup, ArrayOfTasksIsStoredLinkedToTheOldestRow) {
    ASSERT_TRUE(run_content(TWO_TASKS));
    const auto tasks = store.db().get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    const auto [actions, total] = store.db().get_actions_paginated(1, 10);
    EXPECT_EQ(total, 2);
    // The answer names no rows. The link comes from the processor, which ties every task and
    // action to the earliest row of the group.
    for (const auto& t : tasks) EXPECT_EQ(t.speech_log_id, ids[0]);
    for (const auto& a : actions) {
        EXPECT_EQ(a.speech_log_id, ids[0]);
        EXPECT_EQ(a.status, "todo");
        EXPECT_FALSE(a.completed);
    }
    EXPECT_EQ(store.text("SELECT due_date FROM tasks WHERE title = 'Login fixes'"), "2026-05-12");
    EXPECT_EQ(store.text("SELECT status FROM tasks WHERE title = 'Login fixes'"), "in_progress");
    // Due dates are kept as text exactly as given: "May 12" is not turned into a date, and a JSON
    // null becomes SQL NULL rather than an empty string.
    EXPECT_EQ(store.text("SELECT due_date FROM actions WHERE title = 'Fix the login screen'"),
              "May 12");
    EXPECT_EQ(store.text("SELECT due_date FROM actions WHERE title = 'Ship the build'"),
              std::nullopt);
    for (auto id : ids) EXPECT_TRUE(store.log_processed(id));

    const std::string ids_text =
        std::to_string(ids[0]) + ", " + std::to_string(ids[1]) + ", " + std::to_string(ids[2]);
    EXPECT_TRUE(sink.contains("Processing 3 logs (IDs: " + ids_text + ") as a group with AI..."));
    EXPECT_TRUE(sink.any_starts_with("Created task "));
    // The report of either task is enough here. The count of two is covered by the summary line
    // checked next.
    EXPECT_TRUE(sink.contains("Created task " + std::to_string(tasks[0].id) + " for topic '" +
                              tasks[0].category + "': " + tasks[0].title) ||
                sink.contains("Created task " + std::to_string(tasks[1].id) + " for topic '" +
                              tasks[1].category + "': " + tasks[1].title));
    EXPECT_TRUE(sink.contains(
        "Successfully processed group: 2 task(s) and 2 action(s) created from 3 log(s)"));

    // Each stored action is reported with its id and title.
    for (const auto& a : actions)
        EXPECT_TRUE(sink.contains("Created action " + std::to_string(a.id) + ": " + a.title))
            << a.title << "\n"
            << sink.joined();

    // One request: the model, the system text word for word, the prompt with all three rows,
    // temperature 0.5, max_tokens 6000 and nothing else.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/v1/chat/completions");
    const json body = json::parse(server.requests()[0].body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    // Comparing the whole key list, not just looking for the expected keys, makes any extra
    // request field fail the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"max_tokens", "messages", "model", "temperature"}));
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["temperature"], 0.5);
    EXPECT_EQ(body["max_tokens"], 6000);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // The text is compared in full, so a change of wording in the processor has to be repeated
    // here.
    EXPECT_EQ(body["messages"][0]["content"],
              "You are a helpful assistant that extracts structured task information from speech "
              "logs. CRITICAL: Speech logs may contain errors, misspellings, or incorrect words "
              "from speech-to-text. You MUST carefully analyze every word across ALL logs, infer "
              "correct meanings from context, and NEVER output nonsensical or meaningless words. "
              "Always correct errors intelligently based on user intent and context. Analyze the "
              "ENTIRE 3-hour conversation to identify distinct topics. Group logs by topic and "
              "create ONE consolidated task for EACH distinct topic identified. Write descriptions "
              "that sound natural and human-written, not AI-generated. Analyze the title and "
              "description to determine the most appropriate category for each topic - do not use "
              "hardcoded categories. Always return a JSON ARRAY with one task object per topic, no "
              "markdown formatting.");
    EXPECT_EQ(body["messages"][1]["role"], "user");
    const std::string prompt = body["messages"][1]["content"];
    EXPECT_NE(prompt.find("from a 09:00 AM to 12:00 PM time period"), std::string::npos);
    // Row times are cut to hours and minutes, so 09:10:00.250000 becomes [09:10]. The "(in ...)"
    // part appears only for the row that has a context, and every row ends with a newline.
    EXPECT_NE(prompt.find("[09:10] (in Editor, Chat): fix the login screen\n[10:00]: call the "
                          "dentist\n[11:30]: ship the build\n"),
              std::string::npos);
}

TEST_F(ProcessGroup, AnswerShapesThatParseLikeAnArray) {
    const std::string array = R"([{"title": "A", "action_items": [{"title": "do a"}]}])";
    // The same array in a fence marked json, in a plain fence, between two sentences and with
    // blank space around it. All four have to give the one task and its one action.
    for (const std::string& content :
         {"```json\n" + array + "\n```", "```\n" + array + "\n```",
          "Here are the tasks:\n" + array + "\nHope this helps!", "  \n" + array + "\n\n"}) {
        // A store per shape keeps the expected counts at one; in the shared store they would grow
        // with each pass.
        TempStore fresh;
        const auto id = fresh.add_log("do a", "2026-05-10 09:30:00");
        const auto group =
            fresh.db().get_logs_from_time_range("2026-05-10 09:00:00", "2026-05-10 12:00:00");
        server.script({FakeChatServer::completion(content)});
        AIProcessor ai(fresh.db(), std::ref(sink), options_for(server));
        ASSERT_TRUE(ai.process_log_group(group, start, end)) << content;
        const auto tasks = fresh.db().get_all_tasks();
        ASSERT_EQ(tasks.size(), 1u) << content;
        EXPECT_EQ(tasks[0].title, "A");
        EXPECT_EQ(fresh.count("actions"), 1);
        EXPECT_TRUE(fresh.log_processed(id));
    }
}

// An object without any array inside is wrapped as a single task. Fields it lacks get defaults,
// except the due date, which stays NULL.
TEST_F(ProcessGroup, SingleObjectBecomesOneTaskWithDefaults) {
    ASSERT_TRUE(run_content(R"({"title": "Only one"})"));
    const auto tasks = store.db().get_all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "Only one");
    EXPECT_EQ(tasks[0].category, "General");
    EXPECT_EQ(tasks[0].priority, "medium");
    EXPECT_EQ(tasks[0].status, "pending");
    EXPECT_EQ(tasks[0].description, "");
    EXPECT_EQ(store.text("SELECT due_date FROM tasks"), std::nullopt);
    EXPECT_EQ(store.count("actions"), 0);
}

// Counterpart of the test above: once the object contains an array, the elements of that array are
// taken as the tasks. "first" and "second" become tasks with the default category, while the outer
// title, its category "Work" and the nesting are lost, so no action is stored.
TEST_F(ProcessGroup, ObjectWithActionItemsIsReadThroughItsArray) {
    ASSERT_TRUE(run_content(R"({"title": "Outer", "category": "Work",
        "action_items": [{"title": "first", "due_date": "Nov 9"}, {"title": "second"}]})"));
    const auto tasks = store.db().get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    for (const auto& t : tasks) EXPECT_EQ(t.category, "General");
    EXPECT_EQ(store.text("SELECT due_date FROM tasks WHERE title = 'first'"), "Nov 9");
    EXPECT_EQ(store.count("actions"), 0);
    EXPECT_EQ(store.count("tasks WHERE title = 'Outer'"), 0);
}

TEST_F(ProcessGroup, UnusableAnswersLeaveEverythingUnprocessed) {
    struct Case {
        std::optional<std::string> content;
        std::vector<std::string> reports;  // in order
    };
    // An empty array parses without complaint but yields no task, so only the final failure is
    // reported. For the other two answers the group parser runs first and the object parser after
    // it, and each leaves its own report. The four dots are the sentence's full stop plus the
    // three that are added even when nothing was cut.
    const std::vector<Case> cases = {
        {"[]", {"Failed to parse AI response for log group"}},
        {"I could not find any tasks.",
         {"Error parsing AI response group: ", "Response text: I could not find any tasks....",
          "Error parsing AI response: ", "Response text: I could not find any tasks....",
          "Failed to parse AI response for log group"}},
        {std::nullopt,
         {"Unexpected error parsing AI response group: the answer has no text",
          "Unexpected error parsing AI response: the answer has no text",
          "Failed to parse AI response for log group"}},
    };
    for (const auto& c : cases) {
        sink.clear();
        EXPECT_FALSE(run_content(c.content));
        const auto lines = sink.lines();
        // Walks the output once and looks for each expected start from the current position on, so
        // other lines may lie between but the order counts. The position stays on a matched line,
        // so neighbouring entries of a case must start differently.
        std::size_t at = 0;
        for (const auto& expected : c.reports) {
            while (at < lines.size() && lines[at].rfind(expected, 0) != 0) ++at;
            EXPECT_LT(at, lines.size()) << "missing, in order: " << expected << "\n"
                                        << sink.joined();
        }
        EXPECT_EQ(store.count("tasks"), 0);
        EXPECT_TRUE(none_processed());
    }
}

TEST_F(ProcessGroup, ResponseTextIsCutAt500And200Characters) {
    // 601 characters, longer than both limits: the first cut leaves "<" and 499 letters, the
    // second "<" and 199. A different first character proves that the beginning is kept.
    const std::string garbage = "<" + std::string(600, 'g');
    EXPECT_FALSE(run_content(garbage));
    EXPECT_TRUE(sink.contains("Response text: " + garbage.substr(0, 500) + "..."));
    EXPECT_TRUE(sink.contains("Response text: " + garbage.substr(0, 200) + "..."));
}

// Flaws inside a single element cost only that element, and the run still succeeds. This is unlike
// the structural faults further down, which refuse the whole answer.
TEST_F(ProcessGroup, ElementRules) {
    ASSERT_TRUE(run_content(R"([
        {"title": "No category"},
        {"title": "Null category", "category": null, "status": "completed"},
        {"title": null, "action_items": [{"title": "kept although its task failed"}]},
        {"title": "Skips", "action_items": [{"title": ""}, {"due_date": "Nov 9"}, {"title": null},
                                            {"title": "real one"}]},
        {"title": "'); DROP TABLE tasks; --", "description": "<b>not markup</b>", "priority": 3}
    ])"));
    EXPECT_EQ(store.text("SELECT category FROM tasks WHERE title = 'No category'"), "General");
    // A missing category and a null one differ: the missing one is stored as "General", while null
    // is stored as NULL and shows up as "Work" when the task is read through get_all_tasks.
    EXPECT_EQ(store.text("SELECT category FROM tasks WHERE title = 'Null category'"), std::nullopt);
    for (const auto& t : store.db().get_all_tasks()) {
        if (t.title == "Null category") {
            EXPECT_EQ(t.category, "Work");
            EXPECT_EQ(t.status, "completed");
            // The status text and the completed flag are separate fields; an answer saying
            // "completed" sets only the text.
            EXPECT_FALSE(t.completed);
        }
    }
    // Untrusted text is stored as given and changes no statement.
    EXPECT_EQ(store.count("tasks"), 4);
    // The numeric priority 3 is stored as the text '3'. Finding the row this way also proves that
    // the element with the quote in its title arrived whole.
    EXPECT_EQ(store.text("SELECT description FROM tasks WHERE priority = '3'"),
              "<b>not markup</b>");
    // One action comes from the element whose null title kept it from becoming a task, the other
    // is "real one". The items with an empty, missing or null title are skipped.
    EXPECT_EQ(store.count("actions"), 2);
    int created = 0;
    // Counts the lines that start with the prefix: rfind with position 0 can match only at the
    // start, and the comparison adds 1 or 0.
    for (const auto& line : sink.lines()) created += line.rfind("Created task ", 0) == 0;
    EXPECT_EQ(created, 4);
    EXPECT_TRUE(sink.contains(
        "Successfully processed group: 4 task(s) and 2 action(s) created from 3 log(s)"));
}

// The window toolkit puts the C library into the user's locale; a decimal comma must reach
// neither the request nor the stored answer.
TEST_F(ProcessGroup, NumbersKeepTheirPointUnderLocalesWithADecimalComma) {
    for (const char* name : test::NON_C_LOCALES) {
        test::ScopedLocale locale(name);
        ASSERT_TRUE(locale.ok()) << name << " is not installed: run scripts/install-deps";
        // Tasks of earlier passes stay in the store, so the locale name in the title lets the
        // queries pick the row of this pass.
        const std::string title = std::string("Numbers under ") + name;
        // Both numbers stand where text is expected and must be turned into text. Done with the C
        // library's locale-dependent formatting, 2.5 would come out as "2,5".
        ASSERT_TRUE(
            run_content(R"([{"title": ")" + title + R"(", "priority": 2.5, "status": -0.125}])"));
        EXPECT_EQ(store.text("SELECT priority FROM tasks WHERE title = '" + title + "'"), "2.5");
        EXPECT_EQ(store.text("SELECT status FROM tasks WHERE title = '" + title + "'"), "-0.125");
        // The last request is the one of this pass. The raw body is searched because a decimal
        // comma would already have broken the JSON before a parsed value could be compared.
        const std::string body = server.requests().back().body;
        EXPECT_NE(body.find("\"temperature\":0.5"), std::string::npos) << body;
    }
}

// The answer is checked as a whole before anything is written. In most of these cases the first
// task is fine on its own, yet it must not be stored, since the rows stay unprocessed and a retry
// would store it a second time.
TEST_F(ProcessGroup, MalformedAnswerStoresNothingAndTheRetryStoresOnce) {
    // One byte over the bound, the smallest text that has to be refused. The exact bound is
    // covered by the next test.
    const std::string big(AIProcessor::MAX_TEXT_FIELD_BYTES + 1, 'x');
    struct Case {
        std::string content;
        const char* why;
    };
    // Positions in the messages count from 1, so the string at index 1 is "task 2". The expected
    // texts are only beginnings, which is why some of them stop before the byte count.
    const std::vector<Case> cases = {
        {R"([{"title": "first"}, "not an object"])", "task 2 of the answer is not an object"},
        {R"([{"title": "first"}, {"title": "bad items", "action_items": null}])",
         "\"action_items\" of task 2 of the answer is not an array"},
        {R"([{"title": "first"}, {"title": "bad items", "action_items": "x"}])",
         "\"action_items\" of task 2 of the answer is not an array"},
        {R"([{"title": "first", "action_items": [{"title": "ok"}, 1]}])",
         "action item 2 of task 1 of the answer is not an object"},
        {R"([{"title": "first"}, {"title": "long", "description": ")" + big + R"("}])",
         "\"description\" of task 2 of the answer is longer than 65536 bytes"},
        {R"([{"title": ")" + big + R"("}])", "\"title\" of task 1 of the answer is longer"},
        {R"([{"title": "first", "action_items": [{"title": "a", "due_date": ")" + big + R"("}]}])",
         "\"due_date\" of action item 1 of task 1 of the answer is longer"},
    };
    for (const auto& c : cases) {
        TempStore fresh;
        const auto id = fresh.add_log("x", "2026-05-10 09:30:00");
        const auto group =
            fresh.db().get_logs_from_time_range("2026-05-10 09:00:00", "2026-05-10 12:00:00");
        sink.clear();
        // Two replies for two runs of the same processor. A refused answer must not cause another
        // request within the same run: that would use up the good reply and make the first call
        // succeed.
        server.script({FakeChatServer::completion(c.content),
                       FakeChatServer::completion(R"([{"title": "first"}])")});
        AIProcessor ai(fresh.db(), std::ref(sink), options_for(server));
        EXPECT_FALSE(ai.process_log_group(group, start, end)) << c.why;
        EXPECT_EQ(fresh.count("tasks"), 0) << c.why;
        EXPECT_EQ(fresh.count("actions"), 0) << c.why;
        EXPECT_FALSE(sink.any_starts_with("Created ")) << c.why;
        EXPECT_FALSE(fresh.log_processed(id));
        EXPECT_TRUE(sink.any_starts_with(std::string("Error processing log group: ") + c.why))
            << sink.joined();
        EXPECT_TRUE(sink.any_starts_with("Trace: process_log_group: "));

        // The rows go again with the next run, and this time the task is stored once.
        EXPECT_TRUE(ai.process_log_group(group, start, end)) << c.why;
        EXPECT_EQ(fresh.count("tasks"), 1) << c.why;
        EXPECT_TRUE(fresh.log_processed(id));
    }
}

// The bound is inclusive: a field of exactly MAX_TEXT_FIELD_BYTES is stored without being cut or
// refused.
TEST_F(ProcessGroup, TextFieldsUpToTheBoundAreStoredWhole) {
    const std::string exact(AIProcessor::MAX_TEXT_FIELD_BYTES, 'y');
    ASSERT_TRUE(run_content(R"([{"title": "t", "description": ")" + exact + R"("}])"));
    EXPECT_EQ(store.text("SELECT description FROM tasks"), exact);
}

TEST_F(ProcessGroup, DeeplyNestedAnswerIsRefusedWithAReport) {
    // 400 KB nested 200,000 deep, inside an array and as a lone object.
    const std::string deep_array = "[" + std::string(200000, '[') + std::string(200000, ']') + "]";
    std::string deep_object;
    for (int i = 0; i < 200000; ++i) deep_object += R"({"a":)";
    deep_object += "1" + std::string(200000, '}');
    for (const std::string& content : {deep_array, deep_object}) {
        sink.clear();
        EXPECT_FALSE(run_content(content));
        // Either parser may be the one that meets the nesting, so a report from one of them is
        // enough. What matters is that the run ends with a report and stores nothing.
        EXPECT_TRUE(sink.any_starts_with("Unexpected error parsing AI response group: the answer "
                                         "is nested deeper than 64 levels") ||
                    sink.any_starts_with("Unexpected error parsing AI response: the answer is "
                                         "nested deeper than 64 levels"))
            << sink.joined().substr(0, 2000);
        EXPECT_TRUE(sink.contains("Failed to parse AI response for log group"));
        EXPECT_EQ(store.count("tasks"), 0);
        EXPECT_TRUE(none_processed());
    }
    // Brackets inside strings do not count, and real answers are far from the bound.
    const std::string text_of_brackets = std::string(1000, '[') + "\\\"";
    ASSERT_TRUE(run_content(R"([{"title": ")" + text_of_brackets +
                            R"(", "action_items": [{"title": "a"}]}])"));
    EXPECT_EQ(store.text("SELECT title FROM tasks"), std::string(1000, '[') + "\"");
}

// RAISE(ROLLBACK) ends the whole transaction, not just the failing insert, so the tasks and the
// first action written before it vanish too. The "Created" lines may therefore be reported only
// after the write has succeeded, or they would name rows that do not exist.
TEST_F(ProcessGroup, AnswerThatCannotBeStoredLeavesTheRowsUnprocessed) {
    // SQLite rolls back the whole write (as on a full disk) when the second action is inserted.
    store.exec(
        "CREATE TRIGGER boom BEFORE INSERT ON actions WHEN NEW.title = 'Ship the build' "
        "BEGIN SELECT RAISE(ROLLBACK, 'disk full'); END");
    EXPECT_FALSE(run_content(TWO_TASKS));
    EXPECT_TRUE(sink.contains(
        "Error processing log group: the tasks and actions of the answer could not be stored"))
        << sink.joined();
    EXPECT_TRUE(sink.any_starts_with("Trace: process_log_group: "));
    EXPECT_FALSE(sink.any_starts_with("Created "));
    EXPECT_FALSE(sink.any_starts_with("Successfully processed group"));
    EXPECT_EQ(store.count("tasks"), 0);
    EXPECT_EQ(store.count("actions"), 0);
    EXPECT_TRUE(none_processed());

    // Once the store takes it, the same rows go through.
    store.exec("DROP TRIGGER boom");
    sink.clear();
    // The rows are still the SetUp snapshot, and nothing is left from the failed attempt, so the
    // counts are exactly those of one answer.
    EXPECT_TRUE(run_content(TWO_TASKS));
    EXPECT_EQ(store.count("tasks"), 2);
    EXPECT_EQ(store.count("actions"), 2);
    for (auto id : ids) EXPECT_TRUE(store.log_processed(id));
}

// Between the answer being stored and its rows being marked, another program takes the
// database (here: as soon as the first task is reported), or the marking is refused. Either the
// run succeeds with its rows marked, or it stores nothing and says so; the next run, which takes
// whatever is still unprocessed, never stores a task twice.
TEST_F(ProcessGroup, AnAnswerIsStoredOnceWhateverHappensBetweenStoringAndMarking) {
    struct Case {
        const char* what;
        bool lock_after_first_task;
        const char* trigger;  // on marking a row; empty for none
        bool first_run_succeeds;
    };
    // In the first case the lock comes too late to do harm, because tasks and marks are already
    // committed when the first task is reported. In the second the refused mark takes the tasks
    // with it. Both results hold only if storing and marking share one transaction.
    const std::vector<Case> cases = {
        {"a lock right after the answer", true, "", true},
        {"a refused mark", false, "RAISE(ABORT, 'database is locked')", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStore fresh;
        for (const auto& row : rows) fresh.add_log(row.speech_text, row.timestamp);
        if (*c.trigger != '\0') {
            // The trigger fires on updates alone, so adding the rows still works and only marking
            // them fails.
            fresh.exec(
                std::string("CREATE TRIGGER refuse BEFORE UPDATE ON speech_log BEGIN SELECT ") +
                c.trigger + "; END");
        }
        // A short busy time-out, so that the blocked write gives up soon.
        Database quick(fresh.db().db_path(), {}, 200ms);
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(quick.db_path().c_str(), &holder), SQLITE_OK);
        bool locked = false;
        // Passes every line on to the sink and uses the first "Created task " line as the signal
        // to lock. The flag keeps the lock from being requested again for the second task, and it
        // is captured by reference so that the test sees the change.
        auto report = [&](const std::string& line) {
            sink(line);
            if (c.lock_after_first_task && !locked && line.rfind("Created task ", 0) == 0) {
                // SQLite grants an exclusive transaction only when no other connection is in the
                // middle of writing. That the lock is obtained at this point shows in itself that
                // the processor's write has ended.
                locked =
                    sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            }
        };
        sink.clear();
        server.script({FakeChatServer::completion(TWO_TASKS)});
        AIProcessor ai(quick, report, options_for(server));
        const auto group =
            quick.get_logs_from_time_range("2026-05-10 09:00:00", "2026-05-10 12:00:00");
        ASSERT_EQ(group.size(), 3u);
        const bool first = ai.process_log_group(group, start, end);
        // The lock must be gone before the counts and the next run, which read and write the same
        // file through other connections.
        if (locked) sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        EXPECT_EQ(locked, c.lock_after_first_task);
        EXPECT_EQ(first, c.first_run_succeeds) << sink.joined();
        EXPECT_EQ(sink.any_starts_with("Successfully processed group"), c.first_run_succeeds)
            << sink.joined();
        EXPECT_EQ(fresh.count("tasks"), c.first_run_succeeds ? 2 : 0);
        if (!c.first_run_succeeds) {
            EXPECT_TRUE(
                sink.contains("Error processing log group: the tasks and actions of the "
                              "answer could not be stored"))
                << sink.joined();
        }

        // The next run.
        fresh.exec("DROP TRIGGER IF EXISTS refuse");
        // After the lock case the rows are already marked, so none should come back and the totals
        // must hold without another run. After the refused mark all three are still open, and the
        // one scripted reply has to serve this second request as well.
        const auto left =
            quick.get_logs_from_time_range("2026-05-10 09:00:00", "2026-05-10 12:00:00");
        if (!left.empty()) {
            EXPECT_TRUE(ai.process_log_group(left, start, end)) << sink.joined();
        }
        EXPECT_EQ(fresh.count("tasks"), 2);
        EXPECT_EQ(fresh.count("actions"), 2);
        EXPECT_EQ(fresh.count("speech_log WHERE ai_processed = 1"), 3);
    }
}

TEST_F(ProcessGroup, RequestFailuresStoreNothing) {
    // The service repeats the key in its error text, as a real one might. The report must show ***
    // in its place, and the whole output is searched so that no other line, such as the trace,
    // gives it away.
    auto refused = FakeChatServer::error(401, "Incorrect API key provided: " + KEY);
    EXPECT_FALSE(run({refused}));
    EXPECT_TRUE(
        sink.contains("Error processing log group: HTTP 401 from the language-model "
                      "service: Incorrect API key provided: ***"))
        << sink.joined();
    EXPECT_EQ(sink.joined().find(KEY), std::string::npos);
    EXPECT_EQ(store.count("tasks"), 0);
    EXPECT_TRUE(none_processed());

    sink.clear();
    FakeChatServer::Reply hang;
    hang.hang = true;
    // The server accepts the request but never answers, so only the client's total time-out ends
    // the call. 300 ms replaces the default 10 s to keep the test short.
    EXPECT_FALSE(run({hang}, 300ms));
    EXPECT_TRUE(
        sink.any_starts_with("Error processing log group: could not reach the "
                             "language-model service"))
        << sink.joined();
    EXPECT_TRUE(none_processed());
}

TEST_F(ProcessGroup, TransientFailuresAreRetried) {
    auto limited = FakeChatServer::error(429, "Rate limit reached");
    limited.headers["Retry-After"] = "1";
    EXPECT_TRUE(run({limited, FakeChatServer::completion(TWO_TASKS)}));
    // The first request and one repeat, both inside a single process_log_group call; the caller
    // sees only the success.
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_EQ(store.count("tasks"), 2);

    // The fixture's store already holds two tasks from the first half, so the 500 case gets its
    // own.
    TempStore fresh;
    fresh.add_log("x", "2026-05-10 09:30:00");
    const auto group =
        fresh.db().get_logs_from_time_range("2026-05-10 09:00:00", "2026-05-10 12:00:00");
    server.script({FakeChatServer::error(500, "boom"), FakeChatServer::completion(TWO_TASKS)});
    AIProcessor ai(fresh.db(), std::ref(sink), options_for(server));
    EXPECT_TRUE(ai.process_log_group(group, start, end));
    EXPECT_EQ(fresh.count("tasks"), 2);
}

TEST_F(ProcessGroup, MultiMegabyteAnswerIsStored) {
    // 3 MiB in all, each text within the bound of one field.
    const std::string description(AIProcessor::MAX_TEXT_FIELD_BYTES, 'd');
    json answer = json::array();
    // 48 descriptions of 65536 bytes make 3,145,728 bytes. All tasks have the same title and must
    // still be stored as 48 separate rows, which the summed length confirms.
    for (int i = 0; i < 48; ++i) answer.push_back({{"title", "Big"}, {"description", description}});
    ASSERT_TRUE(run_content(answer.dump()));
    EXPECT_EQ(store.text("SELECT SUM(length(description)) FROM tasks"),
              std::to_string(48 * description.size()));
}

TEST_F(ProcessGroup, BlankRowsAreLeftOut) {
    AIProcessor::LogRows group = rows;
    // The blank row is put first and is earlier than all the others. If it were dropped only after
    // the oldest row is chosen, the tasks would link to id 999, and the report would speak of 4
    // logs.
    group.insert(group.begin(), SpeechLogRow{999, "   \t", std::nullopt, "2026-05-10 09:01:00"});
    server.script({FakeChatServer::completion(TWO_TASKS)});
    AIProcessor ai(store.db(), std::ref(sink), options_for(server));
    ASSERT_TRUE(ai.process_log_group(group, start, end));
    for (const auto& t : store.db().get_all_tasks()) EXPECT_EQ(t.speech_log_id, ids[0]);
    EXPECT_TRUE(sink.any_starts_with("Processing 3 logs (IDs: " + std::to_string(ids[0]) + ","));

    sink.clear();
    // A group with only blank rows is reported, while an empty group below returns false without a
    // line. Neither reaches the service, so the request count stays at 1.
    EXPECT_FALSE(ai.process_log_group({SpeechLogRow{5, " ", std::nullopt, "2026-05-10 09:01:00"}},
                                      start, end));
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"No valid logs to process in this interval"});
    sink.clear();
    EXPECT_FALSE(ai.process_log_group({}, start, end));
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ProcessGroup, UnreadableTimestampFailsBeforeTheRequest) {
    AIProcessor::LogRows group = rows;
    // Spoiling the middle row shows that every timestamp is read before the request goes out, not
    // just the first. The format in the message has no fractional part, although the first row's
    // .250000 is accepted.
    group[1].timestamp = "10 May 2026";
    server.script({FakeChatServer::completion(TWO_TASKS)});
    AIProcessor ai(store.db(), std::ref(sink), options_for(server));
    EXPECT_FALSE(ai.process_log_group(group, start, end));
    EXPECT_TRUE(
        sink.contains("Error processing log group: time data '10 May 2026' does not match "
                      "format '%Y-%m-%d %H:%M:%S'"));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(none_processed());
}

TEST(AIProcessorConstruction, WithoutKeyNothingIsAvailable) {
    TempStore store;
    LineCollector sink;
    AIProcessor ai(store.db(), std::ref(sink), without_key());
    EXPECT_FALSE(ai.is_available());
    EXPECT_EQ(ai.api_key(), std::nullopt);
    EXPECT_EQ(ai.model(), "gpt-4o");
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"Warning: API_KEY not found in API"});

    sink.clear();
    store.add_log("x", "2026-05-10 09:30:00");
    // The times can be left at their defaults because the missing client is noticed before they
    // matter. A row is added first so that the group is not empty, which would return without any
    // report.
    EXPECT_FALSE(ai.process_log_group(store.db().get_unprocessed_logs(), {}, {}));
    EXPECT_EQ(sink.lines(),
              std::vector<std::string>{"AI processing not available (missing API key or package)"});
    sink.clear();
    // The scheduling calls return 0 or do nothing, without a line, when there is no client. Only
    // start_scheduler says why it did not start, and no run is recorded in the table.
    EXPECT_EQ(ai.check_and_process_missed_runs(), 0);
    EXPECT_EQ(ai.process_logs_for_scheduled_time("2026-05-10 09:00:00"), 0);
    ai.log_schedule_info();
    EXPECT_TRUE(sink.lines().empty());
    ai.start_scheduler();
    EXPECT_EQ(sink.lines(),
              std::vector<std::string>{"AI processing not available, scheduler not started"});
    EXPECT_FALSE(ai.scheduler_running());
    EXPECT_EQ(store.count("scheduled_ai_runs"), 0);
}

TEST(AIProcessorConstruction, ClientFailures) {
    TempStore store;
    LineCollector sink;
    AIProcessorOptions bad_url;
    bad_url.api_key = KEY;
    openai::OpenAIClientOptions ftp;
    ftp.base_url = "ftp://example.invalid";
    // The address is refused when the client is made, which happens in the processor's
    // constructor. The failure must come out as a report and an unavailable processor, not as an
    // exception; the key stays readable all the same.
    bad_url.client_factory = openai::OpenAIClient::factory(ftp);
    {
        AIProcessor ai(store.db(), std::ref(sink), bad_url);
        EXPECT_FALSE(ai.is_available());
        EXPECT_EQ(ai.api_key(), KEY);
        EXPECT_EQ(sink.lines(), std::vector<std::string>{
                                    "Error initializing OpenAI client: the base URL must start "
                                    "with http:// or https://"});
    }
    sink.clear();
    AIProcessorOptions missing;
    missing.api_key = KEY;
    // A factory may also return no client without throwing. That is reported as a warning,
    // distinct from the initialization error above.
    missing.client_factory = [](const std::string&) { return nullptr; };
    AIProcessor ai(store.db(), std::ref(sink), missing);
    EXPECT_FALSE(ai.is_available());
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_TRUE(sink.any_starts_with("Warning: OpenAI client not available"));
}

TEST(AIProcessorConstruction, KeyComesFromTheSettingsHolderAndTheDefaultSinkIsTheFileLog) {
    const char* dir = std::getenv("ZUXA_LOG_DIR");
    if (dir == nullptr) GTEST_SKIP() << "ZUXA_LOG_DIR not set";
    // Logging must be set up before the processor is built, because the processor gets no sink
    // here and reports its missing key from the constructor.
    auto logger = initialize_logging("ai_processor_test_log.txt");
    TempStore store;
    {
        AIProcessor ai(store.db());  // the holder's key is empty here
        EXPECT_FALSE(ai.is_available());
    }
    // The logger is still open while the file is read, so the line has to be on disk by then and
    // not wait for the logger to close.
    std::ifstream in(logger->log_file_path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(" - INFO - Warning: API_KEY not found in API"), std::string::npos);
}

TEST(AIProcessorConstruction, OpenAIFactoryTalksToTheConfiguredBaseUrl) {
    TempStore store;
    LineCollector sink;
    FakeChatServer server;
    server.script({FakeChatServer::completion(R"([{"title": "via base url"}])")});
    AIProcessorOptions o;
    o.api_key = KEY;
    openai::OpenAIClientOptions client;
    client.base_url = server.base_url();
    // The client options carry no key. The bearer header checked below shows that the factory adds
    // the one the processor passes in.
    o.client_factory = openai::OpenAIClient::factory(client);
    AIProcessor ai(store.db(), std::ref(sink), o);
    ASSERT_TRUE(ai.is_available());
    store.add_log("x", "2026-05-10 09:30:00");
    ASSERT_TRUE(ai.process_log_group(store.db().get_unprocessed_logs(),
                                     tt::make_local(2026, 5, 10, 9),
                                     tt::make_local(2026, 5, 10, 12)));
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].authorization, "Bearer " + KEY);
    EXPECT_EQ(store.db().get_all_tasks().at(0).title, "via base url");
}

TEST(AIProcessorParsers, ObjectParserReturnsTheValueUnchanged) {
    TempStore store;
    LineCollector sink;
    AIProcessor ai(store.db(), std::ref(sink), without_key());
    // The nested braces make nlohmann::json build an object with the key "a", since the inner list
    // is a pair that starts with a string; json({1, 2}) is a plain array. The object parser
    // returns that array as it is and does not pick an element.
    EXPECT_EQ(ai._parse_ai_response("noise {\"a\": [1, 2]} noise"), json({{"a", {1, 2}}}));
    EXPECT_EQ(ai._parse_ai_response("[1, 2]"), json({1, 2}));
    // The group parser wraps any single value in a list, even a bare number. It does not judge
    // whether the elements are usable as tasks.
    const auto list = ai._parse_ai_response_group("42");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, std::vector<json>{json(42)});
    sink.clear();
    EXPECT_EQ(ai._parse_ai_response_group("```json"), std::nullopt);  // a lone fence line
    EXPECT_TRUE(sink.any_starts_with("Error parsing AI response group: "));
}

}  // namespace
}  // namespace zuxa
