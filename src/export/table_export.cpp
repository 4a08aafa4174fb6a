/*
 * Turns stored speech records, tasks or action items into an export, one row after another. The
 * request's kind picks the column list and the database loop; the loop calls back for each row,
 * and the callback turns that row into calls on the writer. CSV, JSON and JSON lines get plain
 * values in column order, while Markdown gets a finished list item filed under a day. The writer
 * has to be finished after the loop, because it holds output back in a buffer and closes the JSON
 * array only then.
 */
#include "export/table_export.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "export/export_writer.h"
#include "shell/log_lock.h"
#include "store/database.h"

namespace zuxa {
namespace {

// Values meet these names by position alone, so a change here needs the same change in the order
// of the calls in write_record.
const std::vector<std::string> RECORD_COLUMNS = {"id", "timestamp", "application_name",
                                                 "speech_text"};
// Same order as the value list in write_task; due_date is filled from the task's `due`.
const std::vector<std::string> TASK_COLUMNS = {"id",        "created_at",   "title",  "description",
                                               "category",  "priority",     "status", "due_date",
                                               "completed", "speech_log_id"};
const std::vector<std::string> ACTION_COLUMNS = {"id",       "created_at", "title",        "status",
                                                 "due_date", "completed",  "speech_log_id"};

// An absent text becomes monostate, but one that is present and empty stays an empty text, unlike
// in text_or_null.
ExportValue optional_text(const std::optional<std::string>& text) {
    if (!text) return std::monostate{};
    return *text;
}

ExportValue optional_number(const std::optional<std::int64_t>& number) {
    if (!number) return std::monostate{};
    return *number;
}

// For fields kept as a plain string, where empty is the only way to say "none", such as the due
// date.
ExportValue text_or_null(const std::string& text) {
    if (text.empty()) return std::monostate{};
    return text;
}

// The local day and time of day of a creation time the engine stamped in UTC; the stored text
// when it does not read as one.
struct LocalTime {
    std::string day;
    std::string time;  // "HH:MM"
};

LocalTime local_time_of_utc(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Three fields are enough: a bare date counts as midnight UTC, since the time parts keep their
    // zeros. With fewer, the first ten characters serve as the day and the time stays empty.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) < 3)
        return {text.substr(0, 10), ""};
    using namespace std::chrono;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // sscanf accepts numbers that no calendar has, such as month 13 or 30 February.
    if (!date.ok()) return {text.substr(0, 10), ""};
    // Going through an instant lets the local offset move the day too: "2024-01-31 23:30:00", read
    // one hour ahead of UTC, gives the day 2024-02-01 and the time 00:30.
    const auto instant = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
    const std::tm tm = local_tm(system_clock::to_time_t(instant));
    char day_text[16];
    char time_text[8];
    std::strftime(day_text, sizeof day_text, "%Y-%m-%d", &tm);
    std::strftime(time_text, sizeof time_text, "%H:%M", &tm);
    return {day_text, time_text};
}

std::string md(const std::string& text) {
    return ExportWriter::markdown_text(text);
}

// A record's timestamp is used as stored, without the shift from UTC that tasks and actions get,
// so the Markdown day and time are cut straight from its text.
void write_record(ExportWriter& writer, ExportFormat format, const SpeechLogRow& row) {
    if (format != ExportFormat::md) {
        // A value at a time: a million rows need no row of values built for each.
        writer.begin_row();
        writer.number_value(row.id);
        writer.text_value(row.timestamp);
        if (row.application_name) {
            writer.text_value(*row.application_name);
        } else {
            // A missing name still has to fill its column; without this call the speech text would
            // land under application_name.
            writer.null_value();
        }
        writer.text_value(row.speech_text);
        writer.end_row();
        return;
    }
    // "YYYY-MM-DD HH:MM:SS[.ffffff]": the day, and the time to the second.
    const std::string time = row.timestamp.size() >= 19 ? row.timestamp.substr(11, 8) : "";
    std::string item = "**" + md(time) + "** " + md(row.speech_text);
    if (row.application_name && !row.application_name->empty())
        item += " _(" + md(*row.application_name) + ")_";
    writer.write_markdown_item(row.timestamp.substr(0, 10), item);
}

void write_task(ExportWriter& writer, ExportFormat format, const TaskRecord& task) {
    if (format != ExportFormat::md) {
        writer.write_row({task.id, task.created_at, task.title, optional_text(task.description),
                          task.category, task.priority, task.status, text_or_null(task.due),
                          task.completed, optional_number(task.speech_log_id)});
        return;
    }
    const LocalTime local = local_time_of_utc(task.created_at);
    std::string item = std::string(task.completed ? "[x] " : "[ ] ") + local.time + " **" +
                       md(task.title) + "** (" + md(task.category) + ", " + md(task.priority) +
                       ", " + md(task.status);
    if (!task.due.empty()) item += ", due " + md(task.due);
    item += ")";
    // The line break and indent keep the description inside the task's own list item.
    if (task.description && !task.description->empty()) item += "\n  " + md(*task.description);
    writer.write_markdown_item(local.day, item);
}

void write_action(ExportWriter& writer, ExportFormat format, const ActionRecord& action) {
    if (format != ExportFormat::md) {
        writer.write_row({action.id, action.created_at, action.title, action.status,
                          text_or_null(action.due), action.completed,
                          optional_number(action.speech_log_id)});
        return;
    }
    const LocalTime local = local_time_of_utc(action.created_at);
    std::string item = std::string(action.completed ? "[x] " : "[ ] ") + local.time + " " +
                       md(action.title) + " (" + md(action.status);
    if (!action.due.empty()) item += ", due " + md(action.due);
    item += ")";
    writer.write_markdown_item(local.day, item);
}

}  // namespace

bool export_table(Database& database, const ExportRequest& request, std::ostream& out) {
    const Database::DayRange range{request.from_day, request.to_day};
    const ExportFormat format = request.format;
    bool read = false;
    switch (request.kind) {
        case ExportKind::records: {
            ExportWriter writer(out, format, RECORD_COLUMNS, "Zuxa speech records");
            read = database.for_each_speech(
                range, [&](const SpeechLogRow& row) { write_record(writer, format, row); });
            // Runs after a failed read as well, so that the JSON array is closed and the rows
            // written so far reach the stream; the caller learns of the failure from the return
            // value.
            writer.finish();
            break;
        }
        case ExportKind::tasks: {
            ExportWriter writer(out, format, TASK_COLUMNS, "Zuxa tasks");
            read = database.for_each_task(
                range, [&](const TaskRecord& task) { write_task(writer, format, task); });
            writer.finish();
            break;
        }
        case ExportKind::actions: {
            ExportWriter writer(out, format, ACTION_COLUMNS, "Zuxa action items");
            read = database.for_each_action(
                range, [&](const ActionRecord& action) { write_action(writer, format, action); });
            writer.finish();
            break;
        }
    }
    return read;
}

}  // namespace zuxa
