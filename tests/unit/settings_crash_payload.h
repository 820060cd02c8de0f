#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// What the crash child stores beside its counter: derived from the counter, so that a file mixing two
// saves shows, and large and of varying length, so that a kill often lands inside a save.
inline QString crashPayloadFor(qint64 counter) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::number(counter), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.repeated(1000 + int(counter % 1000)));
}
