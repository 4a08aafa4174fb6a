#include "ui/details/details_texts.h"

#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "ui/details/details_style.h"
#include "ui/kit/ui_text.h"

namespace zuxa {
namespace {

// The first `limit` words, and whether the text holds more than that. Stops scanning at the
// start of the word after the last one kept, so a huge text costs no more than a short one.
std::pair<QStringList, bool> leading_words(const QString& text, int limit) {
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool space = text.at(i).isSpace();
        if (!space && start < 0) {
            if (words.size() == limit) return {words, true};
            start = i;
        } else if (space && start >= 0) {
            words.push_back(text.mid(start, i - start));
            start = -1;
        }
    }
    if (start >= 0) {
        if (words.size() == limit) return {words, true};
        words.push_back(text.mid(start));
    }
    return {words, false};
}

}  // namespace

std::optional<QDateTime> parse_utc_created_at(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QDate date;
    QTime time(0, 0, 0);
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space >= 0) {
        date = QDate::fromString(text.left(space), QStringLiteral("yyyy-MM-dd"));
        QString time_part = text.mid(space + 1);
        const qsizetype point = time_part.indexOf(QLatin1Char('.'));
        if (point >= 0) time_part.truncate(point);
        time = QTime::fromString(time_part, QStringLiteral("HH:mm:ss"));
    } else {
        date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    }
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

QString format_time_from_datetime(const QString& text, const QTimeZone& zone) {
    const auto instant = parse_utc_created_at(text);
    if (!instant) return QStringLiteral("12:00 AM");
    const QTime local = instant->toTimeZone(zone).time();
    const int hour = local.hour() % 12 == 0 ? 12 : local.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(local.minute(), 2, 10, QLatin1Char('0'))
        .arg(local.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString get_duration_from_created_at(const QString& text, const QDateTime& now) {
    const auto instant = parse_utc_created_at(text);
    if (!instant) return QStringLiteral("0m 0s");
    // Integer division cuts the fraction towards zero, also for creation times in the future.
    const qint64 s = instant->msecsTo(now) / 1000;
    if (s < 60) return QStringLiteral("%1s").arg(s);
    if (s < 3600) return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    if (h < 24) return QStringLiteral("%1h %2m").arg(h).arg(m);
    return QStringLiteral("%1d %2h").arg(h / 24).arg(h % 24);
}

QString shorten_to_words(const QString& text, int max_words) {
    const auto [words, more] = leading_words(text, max_words);
    if (!more) return text;
    return words.join(QLatin1Char(' ')) + QStringLiteral("...");
}

QString first_characters(const QString& text, int max_chars) {
    // A character is at most a few code units plus its marks; looking at a bounded prefix keeps
    // the boundary search independent of the text's length.
    const qsizetype window = std::min<qsizetype>(text.size(), qsizetype(max_chars) * 8 + 8);
    const QString head = text.left(window);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    qsizetype end = 0;
    for (int n = 0; n < max_chars; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return window == text.size() ? text : head;
        end = next;
    }
    return end >= text.size() ? text : text.left(end);
}

QString shorten_text(const QString& text, int max_words, int max_chars) {
    const QString by_words = shorten_to_words(text, max_words);
    const QString head = first_characters(by_words, max_chars);
    if (head.size() == by_words.size()) return by_words;
    // Cut inside a word: drop blanks at the cut so that "..." follows the last visible letter.
    qsizetype end = head.size();
    while (end > 0 && head.at(end - 1).isSpace()) --end;
    return head.left(end) + QStringLiteral("...");
}

QString task_card_title(const QString& title) {
    return shorten_text(title, 15, CARD_TITLE_MAX_CHARS);
}

QString task_card_description(const QString& title, const std::optional<std::string>& description) {
    QString text = description ? qs(*description) : QString();
    if (text.isEmpty()) {
        // Only the start of a huge title can reach the card, so only that much is lower-cased.
        text =
            QStringLiteral("When working on ") +
            first_characters(title, CARD_DESCRIPTION_MAX_CHARS + 1).toLower() +
            QStringLiteral(", focus on implementation details and track progress systematically.");
    }
    return shorten_text(text, 25, CARD_DESCRIPTION_MAX_CHARS);
}

bool has_visible_text(const QString& text) {
    for (const QChar c : text)
        if (!c.isSpace()) return true;
    return false;
}

QString record_time_of_day(const QString& timestamp) {
    QString text = timestamp;
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0) text.truncate(point);
    if (text.contains(QLatin1Char(' '))) {
        const QStringList fields = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        text = fields.size() > 1 ? fields.at(1) : QString();
    }
    return QStringLiteral("[") + text + QStringLiteral("]");
}

QDate record_day(const QString& timestamp) {
    return QDate::fromString(timestamp.left(10), QStringLiteral("yyyy-MM-dd"));
}

QString record_day_heading(const QDate& day, const QDate& today) {
    const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));
    if (day == today) return QStringLiteral("Today, ") + date;
    if (day == today.addDays(-1)) return QStringLiteral("Yesterday, ") + date;
    // In the window's own language, whatever the system's.
    return QLocale::c().dayName(day.dayOfWeek()) + QStringLiteral(", ") + date;
}

QString application_pill_text(const QString& application_name) {
    // Counted in characters, not UTF-16 units, so a name is never cut inside a character.
    const QString head = first_characters(application_name, 12);
    if (head.size() == application_name.size()) return application_name;
    return head + QStringLiteral("..");
}

namespace {

// The lower-case form of a short key; a long text matches no key and is never copied whole.
QString badge_key(const QString& text) {
    return text.size() <= 16 ? text.toLower() : QString();
}

}  // namespace

BadgeLook status_badge_look(const QString& status) {
    const QString key = badge_key(status);
    if (key == QStringLiteral("done")) return {ui_text("Done"), color_text(DETAILS_GREEN)};
    if (key == QStringLiteral("snoozed")) return {ui_text("Snoozed"), color_text(DETAILS_AMBER)};
    return {ui_text("Todo"), color_text(DETAILS_TEXT_MUTED)};
}

BadgeLook priority_badge_look(const QString& priority) {
    const QString key = badge_key(priority);
    const char* fill = DETAILS_AMBER;
    if (key == QStringLiteral("high")) fill = DETAILS_RED;
    if (key == QStringLiteral("low")) fill = DETAILS_BLUE;
    return {first_characters(priority, BADGE_MAX_CHARS).toUpper(), color_text(fill)};
}

}  // namespace zuxa
