#include "ui/details/details_fonts.h"

#include <QFontDatabase>
#include <QLabel>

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

}  // namespace zuxa
