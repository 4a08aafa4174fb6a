#include "ui/details/date_picker.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "ui/details/details_fonts.h"
#include "ui/details/details_placement.h"
#include "ui/details/details_style.h"
#include "ui/kit/ui_text.h"

namespace zuxa {
namespace {

QTextCharFormat day_format(const char* background, const char* text) {
    QTextCharFormat format;
    format.setBackground(to_qcolor(background));
    format.setForeground(to_qcolor(text));
    return format;
}

void style_calendar(QCalendarWidget* calendar) {
    calendar->setFont(consolas_font(8));
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setSelectionMode(QCalendarWidget::SingleSelection);
    calendar->setHeaderTextFormat(day_format(DETAILS_CONTROL, COLOR_TEXT_WHITE));
    // A weekday format would also colour that day's column header and the neighbouring months'
    // days of that column, so the days are coloured one by one (colour_month) instead.
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        calendar->setWeekdayTextFormat(Qt::DayOfWeek(day), QTextCharFormat());
    // Days of the neighbouring months and disabled (later) days are drawn with the disabled
    // colours; the selection with its own.
    calendar->setStyleSheet(
        QStringLiteral("QCalendarWidget { background: %1; color: %2; border: none; }"
                       "QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; }"
                       "QCalendarWidget QToolButton { background: %1; color: %2; border: none; }"
                       "QCalendarWidget QSpinBox { background: %1; color: %2; }"
                       "QCalendarWidget QAbstractItemView { background: %3; color: %4;"
                       " selection-background-color: %5; selection-color: %6; outline: none; }"
                       "QCalendarWidget QAbstractItemView:disabled { background: %3; color: %4; }")
            .arg(QLatin1String(DETAILS_RAISED), QLatin1String(DETAILS_TEXT_SOFT),
                 QLatin1String(DETAILS_SUNKEN), QLatin1String(DETAILS_TEXT_DISABLED),
                 QLatin1String(DETAILS_TEXT_MUTED), QLatin1String(COLOR_TEXT_WHITE)));
}

// Colours every day around the shown month: its weekdays and weekend days up to today, and in
// the disabled look the neighbouring months' days and the days after today.
void colour_month(QCalendarWidget* calendar, int year, int month, const QDate& today) {
    calendar->setDateTextFormat(QDate(), QTextCharFormat());
    const QDate first(year, month, 1);
    for (QDate day = first.addDays(-14); day <= first.addDays(31 + 14); day = day.addDays(1)) {
        const bool shown = day.month() == month && day.year() == year;
        const bool weekend = day.dayOfWeek() == Qt::Saturday || day.dayOfWeek() == Qt::Sunday;
        if (!shown || day > today)
            calendar->setDateTextFormat(day, day_format(DETAILS_SUNKEN, DETAILS_TEXT_DISABLED));
        else if (weekend)
            calendar->setDateTextFormat(day, day_format(DETAILS_RAISED, DETAILS_BLUE));
        else  // a day that can be picked reads as one
            calendar->setDateTextFormat(day, day_format(DETAILS_SUNKEN, DETAILS_TEXT_SOFT));
    }
}

// A small chevron in the picker's text colour, for the month arrows: the style's own icons
// are bright balls that do not belong on the dark bar.
QIcon month_arrow(bool back) {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(to_qcolor(DETAILS_TEXT_SOFT), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal tip = back ? 3.5 : 8.5;
    const qreal tail = back ? 7.5 : 4.5;
    painter.drawPolyline(QPolygonF{{tail, 2.5}, {tip, 6.0}, {tail, 9.5}});
    return QIcon(pixmap);
}

void style_month_arrows(QCalendarWidget* calendar) {
    for (const auto& [name, back] :
         {std::pair{"qt_calendar_prevmonth", true}, std::pair{"qt_calendar_nextmonth", false}}) {
        if (auto* button = calendar->findChild<QToolButton*>(QString::fromLatin1(name))) {
            button->setIcon(month_arrow(back));
            button->setIconSize(QSize(12, 12));
        }
    }
}

}  // namespace

DatePicker::DatePicker(QWidget* details_window, QLabel* date_label,
                       std::optional<QString>* log_date_filter,
                       std::function<void(int)> load_log_page, const QDate& today)
    // A dialog of its details window: the window manager keeps it above that window and
    // minimises it with it (a plain window of Qt's gets no WM_TRANSIENT_FOR on X11).
    : QWidget(details_window, Qt::Dialog | Qt::WindowStaysOnTopHint),
      date_label_(date_label),
      log_date_filter_(log_date_filter),
      load_log_page_(std::move(load_log_page)) {
    setObjectName(QStringLiteral("date_picker"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ui_text("Select Date"));
    setStyleSheet(
        QStringLiteral("QWidget#date_picker { background: %1; }").arg(QLatin1String(DETAILS_CARD)));
    setAutoFillBackground(true);
    resize(DATE_PICKER_WIDTH, DATE_PICKER_HEIGHT);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("picker_frame"));
    frame->setStyleSheet(
        QStringLiteral("QFrame#picker_frame { background: %1; border: 1px solid %2; }")
            .arg(QLatin1String(DETAILS_SUNKEN), QLatin1String(DETAILS_LINE)));
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = plain_label(frame, QStringLiteral("SELECT_DATE"), consolas_font(8, true),
                               color_text(COLOR_TEXT_WHITE), color_text(DETAILS_SUNKEN));
    header->setContentsMargins(6, 4, 6, 4);
    column->addWidget(header);
    auto* separator = new QFrame(frame);
    separator->setFixedHeight(1);
    separator->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(QLatin1String(DETAILS_LINE)));
    auto* separator_row = new QHBoxLayout;
    separator_row->setContentsMargins(6, 0, 6, 0);
    separator_row->addWidget(separator);
    column->addLayout(separator_row);

    auto* area = new QWidget(frame);
    area->setObjectName(QStringLiteral("calendar_area"));
    area->setStyleSheet(QStringLiteral("QWidget#calendar_area { background: %1; }")
                            .arg(QLatin1String(DETAILS_SUNKEN)));
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(5 + 3, 5 + 3, 5 + 3, 5 + 3);
    calendar_ = new QCalendarWidget(area);
    style_calendar(calendar_);
    style_month_arrows(calendar_);
    calendar_->setMaximumDate(today);
    calendar_->setSelectedDate(today);
    calendar_->setCurrentPage(today.year(), today.month());
    colour_month(calendar_, today.year(), today.month(), today);
    connect(calendar_, &QCalendarWidget::currentPageChanged, this,
            [this, today](int year, int month) { colour_month(calendar_, year, month, today); });
    area_layout->addWidget(calendar_);
    column->addWidget(area, 1);

    connect(calendar_, &QCalendarWidget::clicked, this, &DatePicker::on_date_selected);
    connect(calendar_, &QCalendarWidget::activated, this, &DatePicker::on_date_selected);
}

void DatePicker::on_date_selected(const QDate& date) {
    // A later day than today is out of range and never selectable.
    if (!date.isValid() || date > calendar_->maximumDate()) return;
    const QString text = date.toString(QStringLiteral("yyyy-MM-dd"));
    date_label_->setText(text);
    *log_date_filter_ = text;
    load_log_page_(1);
    QTimer::singleShot(300, this, &QWidget::close);
}

}  // namespace zuxa
