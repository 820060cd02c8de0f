/*
 * Turns each Qt message that arrives after installEngineLog into one UTF-8 line on stderr, tagged
 * with its level.
 */
#include "engine_log.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {

const char* tag(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "[DEBUG]";
    case QtInfoMsg:
        return "[INFO]";
    case QtWarningMsg:
        return "[WARN]";
    case QtCriticalMsg:
    case QtFatalMsg:
        return "[ERROR]";
    }
    return "[ERROR]";
}

void writeRecord(QtMsgType type, const QMessageLogContext&, const QString& message) {
    QString text = message;
    // Without this, a message holding a line break would show up as two records, the second
    // without a tag.
    text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::fprintf(stderr, "%s %s\n", tag(type), text.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

void installEngineLog() {
    qInstallMessageHandler(writeRecord);
}
