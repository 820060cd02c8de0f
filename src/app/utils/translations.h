#pragma once

#include <QLocale>

class QCoreApplication;

namespace translations {

// Installs the catalogue of the first of `locale`'s UI languages that the client has one for
// (:/i18n/velmoproxy_<language>.qm); the texts stay as written in the code when none fits. True when
// a catalogue was installed.
bool install(QCoreApplication& app, const QLocale& locale = QLocale::system());

} // namespace translations
