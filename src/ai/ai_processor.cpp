/*
 * Sends a group of logged utterances to a chat model and stores the tasks and actions it answers
 * with. process_log_group drives the path: blank rows are dropped, the rest become a prompt, the
 * answer is parsed as an array or else as a single value, and its elements are checked and
 * collected into a batch. That batch is saved in one call together with the ids of its rows. The
 * constructor decides whether there is a client at all; without one a group is refused at once. A
 * failure is logged and gives false, and the rows stay unmarked.
 */
#include "ai/ai_processor.h"

#include <exception>
#include <stdexcept>

#include "ai/answer_text.h"
#include "ai/prompt_text.h"
#include "ai/system_clock.h"
#include "ai/time_text.h"
#include "shell/config.h"
#include "shell/file_logger.h"
#include "text/ascii.h"

namespace zuxa {
namespace {

using json = nlohmann::json;

// A member as text for the store: absent gives the default, JSON null gives null, text is taken
// as it is and any other value as its JSON text. The model's values are never interpreted.
std::optional<std::string> member_text(const json& object, const char* name,
                                       const std::optional<std::string>& absent) {
    const auto it = object.find(name);
    if (it == object.end()) return absent;
    if (it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // The replace handler substitutes invalid UTF-8; the default one would throw. A number 3
    // becomes the text "3".
    return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string shown(const std::optional<std::string>& text) {
    return text ? *text : "null";
}

// Python-like truthiness of a parsed answer: null, false, 0, "", [] and {} count as nothing.
bool has_content(const json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    return true;
}

std::string join_ids(const AIProcessor::LogRows& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(rows[i].id);
    }
    return out;
}

}  // namespace

// The store's stop check reads cancelled_ through the captured this, so the object must stay at
// one address for as long as database_ is in use.
AIProcessor::AIProcessor(Database& database, MessageSink callback, AIProcessorOptions options)
    : database_(database.stoppable([this] { return cancelled_.load(); })),
      callback_(std::move(callback)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()) {
    // Set before the first _log below: calling an empty std::function throws, _log swallows that,
    // and the line would be lost.
    if (!callback_) {
        callback_ = [](const std::string& line) { zuxa::log(line, "INFO"); };
    }
    // A key given in the options wins even when it is empty: the settings are then not asked, and
    // api_key_ stays unset.
    const std::string key = options.api_key ? *options.api_key : config::get_ai_key();
    if (!key.empty()) api_key_ = key;

    if (!api_key_) {
        _log("Warning: API_KEY not found in API");
    } else {
        try {
            // An empty factory, a null client and a throwing factory all end alike: the object is
            // built, but is_available() is false.
            if (options.client_factory) client_ = options.client_factory(*api_key_);
            if (!client_) {
                _log("Warning: OpenAI client not available; AI processing is switched off");
            }
        } catch (const std::exception& e) {
            client_.reset();
            _log(std::string("Error initializing OpenAI client: ") + e.what());
        }
    }
    model_ = MODEL;
    // Keep this list ascending and not empty: the slot search takes the first later entry, and
    // front() and back() stand for the next day's first slot and the previous day's last.
    scheduled_times_ = {{0, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}, {15, 0}, {18, 0}, {21, 0}};
}

// The flag is cleared before the wake-up because the scheduler's sleep tests it. The join has no
// time limit, since the thread uses the members until it ends.
AIProcessor::~AIProcessor() {
    scheduler_running_ = false;
    _cancel_all();
    if (scheduler_thread_.joinable()) scheduler_thread_.join();
}

// Takes no lock, and both the scheduler thread and the catch-up's thread come through here, so a
// sink must cope with concurrent calls.
void AIProcessor::_log(const std::string& message) const {
    try {
        callback_(message);
    } catch (...) {
        // A broken sink must not stop a run.
    }
}

void AIProcessor::_log_trace(const std::exception& error, const char* where) const {
    _log(std::string("Trace: ") + where + ": " + demangled_type_name(error) + ": " + error.what());
}

LocalTime AIProcessor::_parse_timestamp(const std::string& timestamp_str) const {
    return time_text::parse_timestamp(timestamp_str);
}

// Builds one entry per row, "[time] (in application): speech", joined by newlines; the part in
// parentheses is left out when the application is null or empty.
std::string AIProcessor::_generate_prompt_for_group(const LogRows& logs, LocalTime interval_start,
                                                    LocalTime interval_end) const {
    std::string lines;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const SpeechLogRow& row = logs[i];
        if (i > 0) lines += '\n';
        lines += '[';
        lines += time_text::format_hhmm(_parse_timestamp(row.timestamp));
        lines += ']';
        if (row.application_name && !row.application_name->empty()) {
            lines += " (in ";
            lines += *row.application_name;
            lines += ')';
        }
        lines += ": ";
        lines += row.speech_text;
    }
    const std::string phrase =
        time_text::format_12h(interval_start) + " to " + time_text::format_12h(interval_end);
    return prompt_text::build(phrase, lines);
}

// An array gives its elements, possibly none; any other JSON value becomes a list of one. Only a
// failure gives nullopt. A missing answer throws inside the try, so it ends in the std::exception
// branch and the parse_error branch can dereference response_text.
std::optional<std::vector<json>> AIProcessor::_parse_ai_response_group(
    const std::optional<std::string>& response_text) const {
    try {
        if (!response_text) throw std::invalid_argument("the answer has no text");
        const std::string text = answer_text::strip_fence(text::trim(*response_text));
        const auto part = answer_text::stretch(text, '[', ']');
        const json parsed = json::parse(_shallow(part ? *part : text));
        if (parsed.is_array()) return std::vector<json>(parsed.begin(), parsed.end());
        return std::vector<json>{parsed};
    } catch (const json::parse_error& e) {
        // Must come before the std::exception handler, which would also match a parse error and
        // lose the excerpt of the answer.
        _log(std::string("Error parsing AI response group: ") + e.what());
        _log("Response text: " + answer_text::head(*response_text, 500) + "...");
    } catch (const std::exception& e) {
        _log(std::string("Unexpected error parsing AI response group: ") + e.what());
    }
    return std::nullopt;
}

// Returns whatever JSON value the text holds, not only an object; the caller tests it for content
// and _collect_task checks its shape.
std::optional<json> AIProcessor::_parse_ai_response(
    const std::optional<std::string>& response_text) const {
    try {
        if (!response_text) throw std::invalid_argument("the answer has no text");
        const std::string text = answer_text::strip_fence(text::trim(*response_text));
        const auto part = answer_text::stretch(text, '{', '}');
        return json::parse(_shallow(part ? *part : text));
    } catch (const json::parse_error& e) {
        _log(std::string("Error parsing AI response: ") + e.what());
        _log("Response text: " + answer_text::head(*response_text, 200) + "...");
    } catch (const std::exception& e) {
        _log(std::string("Unexpected error parsing AI response: ") + e.what());
    }
    return std::nullopt;
}

// Runs before the parser sees the text: depth 64 passes, 65 throws. The result refers to the
// argument, so it must not outlive it.
const std::string& AIProcessor::_shallow(const std::string& text) {
    // Building and copying a value nests as deep as the text does, on the thread's stack.
    if (answer_text::nesting_depth(text, MAX_ANSWER_DEPTH) > MAX_ANSWER_DEPTH) {
        throw std::invalid_argument("the answer is nested deeper than " +
                                    std::to_string(MAX_ANSWER_DEPTH) + " levels");
    }
    return text;
}

void AIProcessor::_collect_task(const json& task, std::size_t number,
                                std::vector<ExtractedTask>& batch) const {
    const std::string which = "task " + std::to_string(number) + " of the answer";
    if (!task.is_object()) throw std::runtime_error(which + " is not an object");
    // Reads one member and enforces the size limit, counted in bytes and not characters: 65536
    // pass, 65537 throw. The limit also covers values turned into JSON text; null passes through
    // as nullopt.
    auto text = [&](const json& object, const char* name, const std::optional<std::string>& absent,
                    const std::string& where) {
        std::optional<std::string> value = member_text(object, name, absent);
        if (value && value->size() > MAX_TEXT_FIELD_BYTES) {
            throw std::runtime_error("\"" + std::string(name) + "\" of " + where +
                                     " is longer than " + std::to_string(MAX_TEXT_FIELD_BYTES) +
                                     " bytes");
        }
        return value;
    };
    ExtractedTask out;
    // The defaults stand in for absent members only; an explicit null is kept as null.
    out.title = text(task, "title", "Untitled Task", which);
    out.description = text(task, "description", "", which);
    out.priority = text(task, "priority", "medium", which);
    out.status = text(task, "status", "pending", which);
    out.category = text(task, "category", "General", which);
    out.due_date = text(task, "due_date", std::nullopt, which);
    // The member may be absent, but a null one is not an array and fails the whole answer.
    const auto items = task.find("action_items");
    if (items != task.end()) {
        if (!items->is_array())
            throw std::runtime_error("\"action_items\" of " + which + " is not an array");
        for (std::size_t i = 0; i < items->size(); ++i) {
            const json& item = (*items)[i];
            const std::string where = "action item " + std::to_string(i + 1) + " of " + which;
            if (!item.is_object()) throw std::runtime_error(where + " is not an object");
            auto item_title = text(item, "title", "", where);
            // An item without a usable title is skipped, not refused, and its due date is not
            // looked at. It still counts in the numbering of later items.
            if (!item_title || item_title->empty()) continue;
            out.actions.push_back(
                {std::move(item_title), "todo", text(item, "due_date", std::nullopt, where)});
        }
    }
    // Appended last, so a throw above leaves no half-filled task in the batch.
    batch.push_back(std::move(out));
}

bool AIProcessor::process_log_group(const LogRows& logs, LocalTime interval_start,
                                    LocalTime interval_end) {
    if (!is_available()) {
        _log("AI processing not available (missing API key or package)");
        return false;
    }
    if (logs.empty()) return false;
    LogRows valid;
    for (const auto& row : logs) {
        // Blank rows are neither sent nor put among the ids to mark, so this call leaves them
        // unprocessed.
        if (!text::trim_view(row.speech_text).empty()) valid.push_back(row);
    }
    if (valid.empty()) {
        _log("No valid logs to process in this interval");
        return false;
    }
    try {
        const std::string prompt = _generate_prompt_for_group(valid, interval_start, interval_end);
        _log("Processing " + std::to_string(valid.size()) + " logs (IDs: " + join_ids(valid) +
             ") as a group with AI...");

        ai::ChatRequest request;
        request.model = model_;
        request.messages = {{"system", prompt_text::SYSTEM_TEXT}, {"user", prompt}};
        request.temperature = TEMPERATURE;
        request.max_tokens = MAX_TOKENS;
        const std::optional<std::string> answer = client_->create_chat_completion(request);

        std::optional<std::vector<json>> tasks = _parse_ai_response_group(answer);
        // An answer of [] also goes to the second parser, which returns the empty array;
        // has_content rejects it, and the group fails with its rows unmarked.
        if (!tasks || tasks->empty()) {
            tasks.reset();
            if (auto single = _parse_ai_response(answer); single && has_content(*single)) {
                tasks = std::vector<json>{std::move(*single)};
            }
        }
        if (!tasks) {
            _log("Failed to parse AI response for log group");
            return false;
        }

        // The whole answer is checked before anything of it is stored: an answer that fails
        // part way stores nothing, so the rows stay unprocessed and are never stored twice.
        std::vector<ExtractedTask> batch;
        for (std::size_t i = 0; i < tasks->size(); ++i) _collect_task((*tasks)[i], i + 1, batch);
        // The rows are marked in the transaction that stores the answer: stored answers with
        // unmarked rows would be stored again by the next run.
        std::vector<std::int64_t> log_ids;
        log_ids.reserve(valid.size());
        for (const auto& row : valid) log_ids.push_back(row.id);
        // Only the first row's id goes with the tasks, while log_ids carries all the rows that
        // were sent; valid is not empty here.
        auto stored = database_.save_extraction(valid.front().id, batch, log_ids);
        // Nothing of the answer was stored and no row marked (the store has logged why): a
        // later run sends the rows again.
        if (!stored) {
            throw std::runtime_error("the tasks and actions of the answer could not be stored");
        }
        const std::vector<SavedTaskIds> saved = std::move(*stored);
        int task_count = 0;
        int action_count = 0;
        // Results are matched to the batch by position, so both sizes bound the loops. An entry
        // without an id is neither counted nor logged.
        for (std::size_t i = 0; i < batch.size() && i < saved.size(); ++i) {
            const ExtractedTask& task = batch[i];
            if (const auto id = saved[i].task_id) {
                ++task_count;
                _log("Created task " + std::to_string(*id) + " for topic '" + shown(task.category) +
                     "': " + shown(task.title));
            }
            for (std::size_t a = 0; a < task.actions.size() && a < saved[i].action_ids.size();
                 ++a) {
                if (const auto id = saved[i].action_ids[a]) {
                    ++action_count;
                    _log("Created action " + std::to_string(*id) + ": " +
                         shown(task.actions[a].title));
                }
            }
        }

        _log("Successfully processed group: " + std::to_string(task_count) + " task(s) and " +
             std::to_string(action_count) + " action(s) created from " +
             std::to_string(valid.size()) + " log(s)");
        return true;
    } catch (const std::exception& e) {
        _log(std::string("Error processing log group: ") + e.what());
        _log_trace(e, "process_log_group");
    } catch (...) {
        // The callers up to the scheduler loop catch only std::exception; anything else leaving
        // the thread's function would terminate the process.
        _log("Error processing log group: unknown error");
    }
    return false;
}

}  // namespace zuxa
