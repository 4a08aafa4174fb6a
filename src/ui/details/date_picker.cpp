#include "ui/details/date_picker.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QLabel>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/details/details_fonts.h"
#include "ui/details/details_placement.h"

namespace zuxa {
namespace {

QTextCharFormat day_format(const char* background, const char* text) {
    QTextCharFormat format;
    format.setBackground(QColor::fromString(QLatin1String(background)));
    format.setForeground(QColor::fromString(QLatin1String(text)));
    return format;
}

void style_calendar(QCalendarWidget* calendar) {
    calendar->setFont(consolas_font(8));
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setSelectionMode(QCalendarWidget::SingleSelection);
    calendar->setHeaderTextFormat(day_format("#21262d", "white"));
    for (Qt::DayOfWeek day : {Qt::Monday, Qt::Tuesday, Qt::Wednesday, Qt::Thursday, Qt::Friday})
        calendar->setWeekdayTextFormat(day, day_format("#0d1117", "#484f58"));
    for (Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday})
        calendar->setWeekdayTextFormat(day, day_format("#161b22", "#58a6ff"));
    // Days of the neighbouring months and disabled (later) days are drawn with the disabled
    // colours; the selection with its own.
    calendar->setStyleSheet(QStringLiteral(
        "QCalendarWidget { background: #161b22; color: #c9d1d9; border: none; }"
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background: #161b22; }"
        "QCalendarWidget QToolButton { background: #161b22; color: #c9d1d9; border: none; }"
        "QCalendarWidget QSpinBox { background: #161b22; color: #c9d1d9; }"
        "QCalendarWidget QAbstractItemView { background: #0d1117; color: #484f58;"
        " selection-background-color: #7f8c8d; selection-color: white; outline: none; }"
        "QCalendarWidget QAbstractItemView:disabled { background: #0d1117; color: #484f58; }"));
}

}  // namespace

DatePicker::DatePicker(QWidget* details_window, QLabel* date_label,
                       std::optional<QString>* log_date_filter,
                       std::function<void(int)> load_log_page, const QDate& today)
    : QWidget(details_window, Qt::Window | Qt::WindowStaysOnTopHint),
      date_label_(date_label),
      log_date_filter_(log_date_filter),
      load_log_page_(std::move(load_log_page)) {
    setObjectName(QStringLiteral("date_picker"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Select Date"));
    setStyleSheet(QStringLiteral("QWidget#date_picker { background: #1a1a1a; }"));
    setAutoFillBackground(true);
    resize(DATE_PICKER_WIDTH, DATE_PICKER_HEIGHT);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("picker_frame"));
    frame->setStyleSheet(
        QStringLiteral("QFrame#picker_frame { background: #0d1117; border: 1px solid #30363d; }"));
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = plain_label(frame, QStringLiteral("SELECT_DATE"), consolas_font(8, true),
                               QStringLiteral("white"), QStringLiteral("#0d1117"));
    header->setContentsMargins(6, 4, 6, 4);
    column->addWidget(header);
    auto* separator = new QFrame(frame);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: #30363d; border: none;"));
    auto* separator_row = new QHBoxLayout;
    separator_row->setContentsMargins(6, 0, 6, 0);
    separator_row->addWidget(separator);
    column->addLayout(separator_row);

    auto* area = new QWidget(frame);
    area->setObjectName(QStringLiteral("calendar_area"));
    area->setStyleSheet(QStringLiteral("QWidget#calendar_area { background: #0d1117; }"));
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(5 + 3, 5 + 3, 5 + 3, 5 + 3);
    calendar_ = new QCalendarWidget(area);
    style_calendar(calendar_);
    calendar_->setMaximumDate(today);
    // Later days take the disabled look even where the weekend colours would apply.
    for (QDate day = today.addDays(1); day <= today.addDays(45); day = day.addDays(1))
        calendar_->setDateTextFormat(day, day_format("#0d1117", "#484f58"));
    calendar_->setSelectedDate(today);
    calendar_->setCurrentPage(today.year(), today.month());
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
