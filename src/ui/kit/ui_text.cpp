#include "ui/kit/ui_text.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace zuxa {

namespace {
// The one context of the catalogues.
const char* const CONTEXT = "zuxa";
}  // namespace

QString ui_text(const char* english) {
    return QCoreApplication::translate(CONTEXT, english);
}

QString install_translator() {
    // Lives as long as the application, which it is a child of.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(), QStringLiteral("zuxa"), QStringLiteral("_"),
                          QStringLiteral(":/i18n"))) {
        delete translator;
        return {};
    }
    QCoreApplication::installTranslator(translator);
    return translator->language();
}

}  // namespace zuxa
