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
// than that; otherwise the text unchanged. Reads no further than the word after the last kept.
QString shorten_to_words(const QString& text, int max_words);

// At most `max_chars` characters (whole characters: a surrogate pair or a letter with its
// combining marks is never split) from the start of the text.
QString first_characters(const QString& text, int max_chars);

// shorten_to_words, and then, when what remains is longer than `max_chars` characters (one long
// word, a URL), its first `max_chars` characters and "...".
QString shorten_text(const QString& text, int max_words, int max_chars);

// Longest texts a card shows, in characters: a card never lays out more than a few lines
// however long the stored text is.
inline constexpr int CARD_TITLE_MAX_CHARS = 120;
inline constexpr int CARD_DESCRIPTION_MAX_CHARS = 250;
// Badges and one-line titles are cut where no window could show more.
inline constexpr int BADGE_MAX_CHARS = 100;
inline constexpr int ONE_LINE_MAX_CHARS = 1000;
inline constexpr int TOOLTIP_MAX_CHARS = 500;

// The title shown on a task card: 15 words, CARD_TITLE_MAX_CHARS characters.
QString task_card_title(const QString& title);

// The description shown on a task card: the stored one unless it is empty, else a generated
// sentence from the title; shortened to 25 words and CARD_DESCRIPTION_MAX_CHARS characters.
QString task_card_description(const QString& title, const std::optional<std::string>& description);

// True when the text holds anything besides white space.
bool has_visible_text(const QString& text);

// "[HH:MM:SS]" part of a speech-log timestamp: the fraction dropped, the date dropped.
QString record_time_of_day(const QString& timestamp);

// The calendar day of a speech-log timestamp ("YYYY-MM-DD ..."); invalid when it has none.
QDate record_day(const QString& timestamp);

// The heading of a day's records: "Today, 2025-03-14", "Yesterday, 2025-03-13", else the
// weekday: "Monday, 2025-03-10".
QString record_day_heading(const QDate& day, const QDate& today);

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
