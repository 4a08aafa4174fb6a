#pragma once

#include <QDateTime>
#include <QPixmap>
#include <QTimeZone>
#include <functional>
#include <optional>

namespace zuxa {

class Database;

// What a details window needs from outside: the store, the two header icons (a null pixmap
// means the text glyph is shown), when the next digest comes, the clock and the local time zone.
struct DetailsContext {
    Database* store = nullptr;
    QPixmap details_icon;
    QPixmap datetime_icon;
    // The local time of the next digest, or nothing when AI processing is off. Empty: not known.
    std::function<std::optional<QDateTime>()> next_digest;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone time_zone = QTimeZone::systemTimeZone();

    QDate today() const { return now().toTimeZone(time_zone).date(); }
};

}  // namespace zuxa
