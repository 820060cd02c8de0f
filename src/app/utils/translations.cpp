/*
 * Loads the catalogue for a locale from the resources and registers it with the application, which
 * is the translator's parent and keeps it alive.
 */
#include "utils/translations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace translations {

bool install(QCoreApplication& app, const QLocale& locale) {
    auto* translator = new QTranslator(&app);
    if (translator->load(locale, QStringLiteral("velmoproxy"), QStringLiteral("_"),
                         QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

} // namespace translations
