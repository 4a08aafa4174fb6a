#include "ui/details/details_fonts.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/details/details_style.h"

namespace zuxa {

void install_details_font_substitutes() {
    static const bool done = [] {
        if (!QFontDatabase::families().contains(QStringLiteral("Consolas")))
            QFont::insertSubstitution(QStringLiteral("Consolas"),
                                      QStringLiteral("DejaVu Sans Mono"));
        return true;
    }();
    (void)done;
}

QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const QString& color,
                    const QString& background) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // Colours by palette rather than style sheet: a page builds dozens of these labels, and a
    // style sheet per widget costs far more to apply.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromString(color));
    pal.setColor(QPalette::Window, QColor::fromString(background));
    label->setPalette(pal);
    label->setAutoFillBackground(true);
    return label;
}

QWidget* empty_list_row(const QString& text, int points, int vertical_margin) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("empty_row"));
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(0, vertical_margin, 0, vertical_margin);
    auto* label = plain_label(row, text, consolas_font(points), color_text(DETAILS_TEXT_MUTED),
                              color_text(DETAILS_BLACK));
    label->setObjectName(QStringLiteral("empty_text"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);  // a reason may be longer than a narrow window is wide
    label->setContentsMargins(8, 10, 8, 10);
    row_layout->addWidget(label);
    return row;
}

}  // namespace zuxa
