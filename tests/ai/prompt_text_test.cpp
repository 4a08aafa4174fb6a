// Golden test of the request texts: the expected texts are kept here as literals, word for word.
#include <gtest/gtest.h>

#include "ai/ai_processor.h"
#include "ai/prompt_text.h"
#include "ai/temp_store.h"
#include "ai/time_text.h"
#include "support/line_collector.h"

namespace zuxa {
namespace {

using test::LineCollector;
using testing::TempStore;
namespace tt = time_text;

// clang-format off
const std::string EXPECTED_TEMPLATE = R"GOLDEN(You are analyzing a collection of speech logs from a {INTERVAL} time period. These logs may contain speech-to-text errors, misspellings, or incorrect words. Your task is to analyze ALL logs together to identify distinct topics and create one consolidated task for each topic.

CRITICAL TOPIC-BASED GROUPING REQUIREMENTS:
1. Analyze ALL logs from the entire 3-hour period at once
2. Identify ALL distinct topics mentioned (e.g., Coding, Lifestyle, Sports, Work, Personal, Health, etc.)
3. Group logs by topic - each log should be assigned to the topic it relates to
4. For EACH distinct topic identified, create ONE consolidated task that covers all logs related to that topic
5. Do NOT create multiple tasks for the same topic - all mentions of a topic should be consolidated into ONE task
6. Do NOT create one task per sentence or per log entry - group by topic instead

Example: If logs mention:
- Coding-related content (7-9 times) → Create 1 task for "Coding"
- Lifestyle-related content (2-3 times) → Create 1 task for "Lifestyle"  
- Sports-related content (10-12 times) → Create 1 task for "Sports"

Result: 3 tasks total (one per topic), not 20+ tasks (one per mention).

Speech Logs (in chronological order):
{LOG_LINES}

CRITICAL ERROR CORRECTION REQUIREMENTS:
1. CAREFULLY ANALYZE EVERY SINGLE WORD across all logs
2. If you encounter words that are:
   - Misspelled (e.g., "nishul" → "initial" or "visual" based on context)
   - Nonsensical (e.g., random strings that don't make sense)
   - Incorrect (e.g., wrong words due to speech-to-text errors)
   - Irrelevant or meaningless
3. YOU MUST INFER THE CORRECT WORD by:
   - Analyzing the surrounding sentence structure and context across multiple logs
   - Understanding the user's intent and conversation flow
   - Using common sense and real-world knowledge
   - Considering what a reasonable person would have meant
4. NEVER output random, nonsensical, or meaningless words
5. Always produce clean, meaningful, human-like output that reflects the user's intended meaning
6. If a word cannot be reasonably inferred, use a generic but meaningful placeholder (e.g., "item", "task", "element") rather than the incorrect word

TOPIC IDENTIFICATION AND GROUPING PROCESS:
1. Read through ALL logs chronologically to understand the complete conversation
2. Identify distinct topics by analyzing:
   - Subject matter (coding, work, personal, health, etc.)
   - Context and themes
   - Related discussions and activities
3. Group logs by topic - each log belongs to one primary topic
4. For each topic group:
   - Create ONE consolidated task
   - Title: Should be specific to the topic (e.g., "Coding tasks and updates", "Lifestyle planning", "Sports activities")
   - Description: Comprehensive summary of ALL discussions related to that topic from the 3-hour period
   - Action items: All actionable steps mentioned for that specific topic
   - Category: Should match the topic (e.g., "Development" for coding, "Personal" for lifestyle, "Fitness" for sports)

Return a JSON ARRAY of task objects (one per topic) with this structure:
[
    {
        "title": "A natural, descriptive title specific to this topic. The title should clearly indicate what topic this task covers (e.g., 'Coding tasks and development work', 'Lifestyle and personal planning', 'Sports activities and fitness goals'). The title can be as long as needed to be clear and descriptive. CORRECT ANY ERRORS IN THE ORIGINAL TEXT.",
        "description": "Write a comprehensive, natural, conversational summary that covers ALL discussions, activities, and details related to this specific topic from the 3-hour period. This should read like a detailed summary of everything discussed about this topic. Mention all relevant tasks, projects, activities, and conversations related to this topic. Write as if you're summarizing a work session to a colleague - be specific, contextual, and thorough. Include relevant details from ALL speech logs that relate to this topic. The description can be as long as needed to properly summarize everything about this topic. Sound like a human wrote it - avoid generic phrases. CORRECT ALL SPEECH-TO-TEXT ERRORS AND USE ONLY MEANINGFUL, CORRECT WORDS. Structure it as a narrative summary that flows naturally and covers all the key points discussed about this topic.",
        "priority": "high|medium|low",
        "status": "pending|in_progress|completed",
        "category": "Analyze the topic content to determine the most appropriate category. Use a single, descriptive word or short phrase that matches the topic. Examples: 'Development' or 'Technology' for coding, 'Personal' or 'Lifestyle' for lifestyle topics, 'Fitness' or 'Sports' for sports, 'Work' for work-related, 'Health' for health-related, 'Finance' for financial topics, etc. Choose the category that best fits this specific topic.",
        "due_date": "YYYY-MM-DD or null",
        "action_items": [
            {
                "title": "Specific actionable step related to this topic. Include ALL action items from logs related to this topic. Each action item should be concrete and actionable. CORRECT ANY ERRORS IN THE ORIGINAL TEXT.",
                "due_date": "Short format like 'Nov 9' or null"
            }
        ]
    }
]

ADDITIONAL GUIDELINES:
- Return a JSON ARRAY with one task object per distinct topic identified
- Minimum: If only one topic is discussed, return an array with one task
- Maximum: Create as many tasks as there are distinct topics (typically 1-5 topics per 3-hour period)
- Title: Should be specific to the topic, not generic. Make it sound natural and human-written.
- Description: This is a SUMMARY of all discussions related to this specific topic from the 3-hour period. It should mention all relevant tasks, projects, and activities for this topic.
- Priority: Determine based on the urgency of this specific topic (high = urgent/critical, medium = normal, low = optional/backlog)
- Status: pending = not started, in_progress = actively working, completed = done
- Category: Choose the category that best represents this specific topic (not the overall session)
- Action items: Include ALL actionable steps from logs related to this topic. Each topic should have its own action items list.
- If speech is too vague to identify topics, still return valid JSON with reasonable defaults (at least one task).
- REMEMBER: Group by topic, not by sentence or log entry. All mentions of the same topic should be in ONE task.

Return ONLY valid JSON array (not a single object), no markdown, no explanations.)GOLDEN";

// A raw literal keeps every character as typed, so a space or line break added for layout would
// become part of the expected text. This one is a single line without a line break at its end. The
// "3-hour" wording is fixed here, as in the template above; it does not follow the interval that a
// prompt is built for.
const std::string EXPECTED_SYSTEM = R"GOLDEN(You are a helpful assistant that extracts structured task information from speech logs. CRITICAL: Speech logs may contain errors, misspellings, or incorrect words from speech-to-text. You MUST carefully analyze every word across ALL logs, infer correct meanings from context, and NEVER output nonsensical or meaningless words. Always correct errors intelligently based on user intent and context. Analyze the ENTIRE 3-hour conversation to identify distinct topics. Group logs by topic and create ONE consolidated task for EACH distinct topic identified. Write descriptions that sound natural and human-written, not AI-generated. Analyze the title and description to determine the most appropriate category for each topic - do not use hardcoded categories. Always return a JSON ARRAY with one task object per topic, no markdown formatting.)GOLDEN";
// clang-format on

std::string fill(const std::string& interval, const std::string& lines) {
    // Works on a copy, so the template keeps its marks for the next call.
    std::string out = EXPECTED_TEMPLATE;
    // The 10 is the length of "{INTERVAL}", and the 11 below that of "{LOG_LINES}"; renaming a
    // mark means changing its number as well. Each mark occurs once in the template. If one were
    // missing, find would return npos and replace would throw std::out_of_range, so the test could
    // not pass unnoticed.
    out.replace(out.find("{INTERVAL}"), 10, interval);
    // The log lines go in last and the result is not searched again, so a mark that appears inside
    // a log stays as it was written. The third row of the group test depends on this.
    out.replace(out.find("{LOG_LINES}"), 11, lines);
    return out;
}

TEST(PromptText, SystemTextIsExact) {
    // The comparison covers the whole text, so a changed word in the system text needs the same
    // change in the literal above. Building a std::string from SYSTEM_TEXT gives both sides one
    // type and compares them by content.
    EXPECT_EQ(std::string(prompt_text::SYSTEM_TEXT), EXPECTED_SYSTEM);
}

// Compares the complete prompt, so the fixed text, the interval phrase and the form of the log
// lines are all checked at once. A difference in any of them fails the same EXPECT_EQ, and its
// printed texts show which part moved.
TEST(PromptText, PromptForAGroupIsExact) {
    TempStore store;
    LineCollector sink;
    AIProcessorOptions options;
    options.api_key = "";
    // std::ref passes the sink by reference, not as a copy, so sink has to outlive ai. The same
    // care is taken with store, whose database ai is given: both are declared first and therefore
    // destroyed after ai.
    AIProcessor ai(store.db(), std::ref(sink), options);
    // A row holds an id, the text, an optional list of applications and a timestamp. The id does
    // not show up in the prompt. The first row has applications and gets "(in Editor, Chat)" after
    // its time, while the second has none and goes straight from the time to the colon. The third
    // has the template's own marks in its text, which must come through unreplaced.
    const AIProcessor::LogRows rows = {
        {1, "fix the login screen", "Editor, Chat", "2026-05-10 14:05:09.123456"},
        {2, "call the dentist", std::nullopt, "2026-05-10 14:07:00"},
        {3, "email {INTERVAL} and {LOG_LINES}", "", "2026-05-10 23:59:59.5"},
    };
    // The group runs from 21:00 to midnight, so its end falls on the next day, May 11 at hour 0.
    // The phrase shows times without dates, and midnight must read "12:00 AM".
    const std::string prompt = ai._generate_prompt_for_group(rows, tt::make_local(2026, 5, 10, 21),
                                                             tt::make_local(2026, 5, 11, 0));
    // The phrase uses the 12-hour form but the log lines the 24-hour form. Seconds and fractions
    // are cut, not rounded: 14:05:09.123456 gives [14:05], and 23:59:59.5 gives [23:59] rather
    // than the next midnight. Line breaks stand between the rows, with none after the last.
    EXPECT_EQ(prompt, fill("09:00 PM to 12:00 AM",
                           "[14:05] (in Editor, Chat): fix the login screen\n"
                           "[14:07]: call the dentist\n"
                           "[23:59]: email {INTERVAL} and {LOG_LINES}"));
    // The equality above already implies this for the present template. The separate check keeps
    // the rule standing if someone adds a final line break to both the prompt and the expected
    // text.
    EXPECT_NE(prompt.back(), '\n');
}

// Covers the other value that is easy to get wrong in 12-hour form: noon must read "12:00 PM",
// where the group test has midnight as "12:00 AM". The morning hour also shows that a single digit
// gets a leading zero, 09:00.
TEST(PromptText, IntervalPhraseUsesTwelveHourTimes) {
    TempStore store;
    LineCollector sink;
    AIProcessorOptions options;
    options.api_key = "";
    AIProcessor ai(store.db(), std::ref(sink), options);
    // A single row without applications gives the shortest form of the log part, "[09:30]: x",
    // with no line break around it.
    const AIProcessor::LogRows rows = {{7, "x", std::nullopt, "2026-05-10 09:30:00"}};
    // The bounds come from the two arguments and not from the row: the log is from 09:30, yet the
    // phrase starts at 09:00 and ends at 12:00.
    EXPECT_EQ(ai._generate_prompt_for_group(rows, tt::make_local(2026, 5, 10, 9),
                                            tt::make_local(2026, 5, 10, 12)),
              fill("09:00 AM to 12:00 PM", "[09:30]: x"));
}

}  // namespace
}  // namespace zuxa
