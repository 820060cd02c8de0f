#pragma once

#include <QString>
#include <QStringList>

// One call made by another process as another user: setpriv switches to identity (its options) and
// runs the call child, which sends requestLine to the engine's socket, with handedOverFile (opened as that
// user) when one is named.
struct ForeignCall {
    int exitCode = -1; // 0 replied, 2 could not connect, 3 closed or silent, 4 the file would not open
    QString reply;
};
ForeignCall callAs(const QStringList& identity, const QString& socketPath, const QString& requestLine,
                   const QString& handedOverFile = {});
