#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace zuxa {

// Reads a creation time stamped by the database engine ("YYYY-MM-DD HH:MM:SS", optionally with
// a fraction, or a bare "YYYY-MM-DD") as a UTC instant; nothing when it does not parse.
std::optional<QDateTime> parse_utc_created_at(const QString& text);

// "hh:mm AM" on a 12-hour clock in `zone`; "12:00 AM" for empty or unreadable text.
QString format_time_from_datetime(const QString& text, const QTimeZone& zone);

// How long before `now` the creation time lies: "59s", "1m 0s", "1h 0m", "1d 1h"; "0m 0s" for
// empty or unreadable text.
QString get_duration_from_created_at(const QString& text, const QDateTime& now);

// The first `max_words` words joined by single blanks and "..." when the text has more words
// than that; otherwise the text unchanged.
QString shorten_to_words(const QString& text, int max_words);

// The description shown on a task card: the stored one unless it is empty, else a generated
// sentence from the title; shortened to 25 words.
QString task_card_description(const QString& title, const std::optional<std::string>& description);

// True when the text holds anything besides white space.
bool has_visible_text(const QString& text);

// "[HH:MM:SS]" part of a speech-log timestamp: the fraction dropped, the date dropped.
QString record_time_of_day(const QString& timestamp);

// The first 12 characters of the application names, and ".." when there are more.
QString application_pill_text(const QString& application_name);

struct BadgeLook {
    QString text;
    QString fill;
};

BadgeLook status_badge_look(const QString& status);
BadgeLook priority_badge_look(const QString& priority);

// A store text as a QString.
inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace zuxa
