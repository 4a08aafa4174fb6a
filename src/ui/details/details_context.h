#pragma once

#include <QDateTime>
#include <QPixmap>
#include <QTimeZone>
#include <functional>

namespace zuxa {

class Database;

// What a details window needs from outside: the store, the two header icons (a null pixmap
// means the text glyph is shown), the clock and the local time zone.
struct DetailsContext {
    Database* store = nullptr;
    QPixmap details_icon;
    QPixmap datetime_icon;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone time_zone = QTimeZone::systemTimeZone();

    QDate today() const { return now().toTimeZone(time_zone).date(); }
};

}  // namespace zuxa
