#include "ui/details/pagination_bar.h"

#include <QLabel>

#include "ui/details/details_fonts.h"
#include "ui/details/page_window.h"

namespace zuxa {
namespace {

struct ButtonLook {
    QString background;
    QString text;
    QString active_background;
    QString active_text;
    QFont font;
    int pad_x;
    int pad_y;
};

QString sheet_for(const ButtonLook& look, const QString& disabled_bg, const QString& disabled_fg) {
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: none; padding: %5px %6px; }"
               "QPushButton:hover, QPushButton:pressed { background: %3; color: %4; }"
               "QPushButton:disabled { background: %7; color: %8; }")
        .arg(look.background, look.text, look.active_background, look.active_text)
        .arg(look.pad_y)
        .arg(look.pad_x)
        .arg(disabled_bg, disabled_fg);
}

}  // namespace

PaginationBar::PaginationBar(QWidget* parent, Form form) : QWidget(parent), form_(form) {
    setObjectName(QStringLiteral("pagination_bar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0));
    setPalette(pal);
    layout_ = new QHBoxLayout(this);
    layout_->setSpacing(0);
    if (form_ == Form::Actions) {
        layout_->setContentsMargins(8, 8, 8, 8);
    } else {
        layout_->setContentsMargins(8, 4, 8, 8);
    }
}

void PaginationBar::_clear() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

void PaginationBar::rebuild(const PageState& state) {
    _clear();
    if (form_ == Form::Actions) {
        if (state.total_pages > 1) _build_centred(state);
        return;
    }
    show();
    if (state.total_pages <= 1) {
        hide();
        return;
    }
    _build_right_aligned(state);
}

QPushButton* PaginationBar::_nav_button(const QString& text, bool enabled, int target) {
    auto* button = new QPushButton(text, this);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    if (form_ == Form::Actions) {
        button->setFont(dejavu_font(12));
        button->setStyleSheet(
            sheet_for({QStringLiteral("#000000"), QStringLiteral("white"),
                       QStringLiteral("#1a1a1a"), QStringLiteral("white"), QFont(), 8, 4},
                      QStringLiteral("#000000"), QStringLiteral("#484f58")));
    } else {
        button->setFont(consolas_font(8));
        button->setStyleSheet(
            sheet_for({QStringLiteral("#21262d"), QStringLiteral("#ecf0f1"),
                       QStringLiteral("#30363d"), QStringLiteral("#ecf0f1"), QFont(), 8, 4},
                      QStringLiteral("#0d1117"), QStringLiteral("#484f58")));
    }
    button->setEnabled(enabled);
    if (enabled)
        connect(button, &QPushButton::clicked, this,
                [this, target] { emit page_requested(target); });
    return button;
}

QPushButton* PaginationBar::_page_button(int page, bool current, bool first_page) {
    auto* button = new QPushButton(QString::number(page), this);
    button->setObjectName(current ? QStringLiteral("current_page") : QStringLiteral("page"));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    ButtonLook look;
    if (form_ == Form::Actions) {
        look = current ? ButtonLook{QStringLiteral("#2ea043"),
                                    QStringLiteral("white"),
                                    QStringLiteral("#2ea043"),
                                    QStringLiteral("white"),
                                    dejavu_font(10, true),
                                    10,
                                    4}
                       : ButtonLook{QStringLiteral("#000000"),
                                    QStringLiteral("#7f8c8d"),
                                    QStringLiteral("#1a1a1a"),
                                    QStringLiteral("white"),
                                    dejavu_font(10),
                                    first_page ? 8 : 10,
                                    4};
    } else {
        look = current ? ButtonLook{QStringLiteral("#58a6ff"),
                                    QStringLiteral("white"),
                                    QStringLiteral("#58a6ff"),
                                    QStringLiteral("white"),
                                    consolas_font(8, true),
                                    6,
                                    4}
                       : ButtonLook{QStringLiteral("#21262d"),
                                    QStringLiteral("#7f8c8d"),
                                    QStringLiteral("#30363d"),
                                    QStringLiteral("#ecf0f1"),
                                    consolas_font(8),
                                    6,
                                    4};
    }
    button->setFont(look.font);
    button->setStyleSheet(sheet_for(look, look.background, look.text));
    // The current page is highlighted and inert.
    if (!current)
        connect(button, &QPushButton::clicked, this, [this, page] { emit page_requested(page); });
    return button;
}

QWidget* PaginationBar::_ellipsis() {
    QString background = QStringLiteral("#161b22");
    if (form_ == Form::Records) background = QStringLiteral("#0d1117");
    if (form_ == Form::Actions) background = QStringLiteral("#000000");
    auto* label = plain_label(this, QStringLiteral("..."),
                              form_ == Form::Actions ? dejavu_font(10) : consolas_font(8),
                              QStringLiteral("#7f8c8d"), background);
    label->setObjectName(QStringLiteral("ellipsis"));
    return label;
}

void PaginationBar::_build_right_aligned(const PageState& state) {
    const int current = state.current_page;
    const int total = state.total_pages;
    layout_->addStretch(1);

    layout_->addSpacing(2);
    layout_->addWidget(
        _nav_button(QStringLiteral("Next →"), current < total, std::min(total, current + 1)));
    layout_->addSpacing(2);

    layout_->addSpacing(4);
    bool first_slot = true;
    for (const PageSlot& slot : right_aligned_page_group(current, total)) {
        if (slot.ellipsis) {
            layout_->addSpacing(2);
            layout_->addWidget(_ellipsis());
            layout_->addSpacing(2);
        } else {
            if (!first_slot) layout_->addSpacing(1);
            layout_->addWidget(_page_button(slot.page, slot.current, slot.first_page));
        }
        first_slot = false;
    }
    layout_->addSpacing(4);

    layout_->addSpacing(2);
    layout_->addWidget(
        _nav_button(QStringLiteral("← Prev"), current > 1, std::max(1, current - 1)));
    layout_->addSpacing(2);

    layout_->addSpacing(10);
    auto* text = plain_label(
        this,
        QStringLiteral("Page %1 of %2 (%3 total)").arg(current).arg(total).arg(state.total_count),
        consolas_font(8), QStringLiteral("#7f8c8d"), QStringLiteral("#000000"));
    text->setObjectName(QStringLiteral("page_text"));
    layout_->addWidget(text);
}

void PaginationBar::_build_centred(const PageState& state) {
    const int current = state.current_page;
    const int total = state.total_pages;
    layout_->addStretch(1);
    layout_->addSpacing(4);
    layout_->addWidget(_nav_button(QStringLiteral("<"), current > 1, std::max(1, current - 1)));
    layout_->addSpacing(4);
    layout_->addSpacing(4);
    for (const PageSlot& slot : centred_page_group(current, total)) {
        layout_->addSpacing(2);
        if (slot.ellipsis) {
            layout_->addWidget(_ellipsis());
        } else {
            layout_->addWidget(_page_button(slot.page, slot.current, slot.first_page));
        }
        layout_->addSpacing(2);
    }
    layout_->addSpacing(4);
    layout_->addSpacing(4);
    layout_->addWidget(
        _nav_button(QStringLiteral(">"), current < total, std::min(total, current + 1)));
    layout_->addSpacing(4);
    layout_->addStretch(1);
}

QList<QWidget*> PaginationBar::controls() const {
    QList<QWidget*> result;
    for (int i = 0; i < layout_->count(); ++i) {
        if (QWidget* w = layout_->itemAt(i)->widget()) result.push_back(w);
    }
    return result;
}

QString PaginationBar::page_text() const {
    auto* label = findChild<QLabel*>(QStringLiteral("page_text"));
    return label ? label->text() : QString();
}

}  // namespace zuxa
