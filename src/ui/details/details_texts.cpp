#include "ui/details/details_texts.h"

#include <QStringList>

namespace zuxa {
namespace {

QStringList split_words(const QString& text) {
    QStringList words;
    QString word;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!word.isEmpty()) words.push_back(std::exchange(word, QString()));
        } else {
            word.push_back(c);
        }
    }
    if (!word.isEmpty()) words.push_back(word);
    return words;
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
    const QStringList words = split_words(text);
    if (words.size() <= max_words) return text;
    return words.mid(0, max_words).join(QLatin1Char(' ')) + QStringLiteral("...");
}

QString task_card_description(const QString& title, const std::optional<std::string>& description) {
    QString text = description ? qs(*description) : QString();
    if (text.isEmpty()) {
        text =
            QStringLiteral("When working on ") + title.toLower() +
            QStringLiteral(", focus on implementation details and track progress systematically.");
    }
    return shorten_to_words(text, 25);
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

QString application_pill_text(const QString& application_name) {
    // Counted in characters, not UTF-16 units, so a name is never cut inside a character.
    const QList<uint> chars = application_name.toUcs4();
    if (chars.size() <= 12) return application_name;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), 12) +
           QStringLiteral("..");
}

BadgeLook status_badge_look(const QString& status) {
    const QString key = status.toLower();
    if (key == QStringLiteral("done")) return {QStringLiteral("Done"), QStringLiteral("#2ea043")};
    if (key == QStringLiteral("snoozed"))
        return {QStringLiteral("Snoozed"), QStringLiteral("#d29922")};
    return {QStringLiteral("Todo"), QStringLiteral("#7f8c8d")};
}

BadgeLook priority_badge_look(const QString& priority) {
    const QString key = priority.toLower();
    QString fill = QStringLiteral("#d29922");
    if (key == QStringLiteral("high")) fill = QStringLiteral("#da3633");
    if (key == QStringLiteral("low")) fill = QStringLiteral("#58a6ff");
    return {priority.toUpper(), fill};
}

}  // namespace zuxa
