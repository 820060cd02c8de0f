#pragma once

#include "platform/data_protection.h"

#include <QSqlDatabase>
#include <QString>

// Passwords as they come: for tests that look at what the store holds, not at how it protects it.
class PlainProtection : public DataProtection {
public:
    QByteArray protect(const QByteArray& plain) override { return plain; }
    std::optional<QByteArray> unprotect(const QByteArray& sealed) override { return sealed; }
};

// Opens the line store's file from beside the service, as another program might, for the length of
// `use(QSqlDatabase&)`, and closes it again before anything else touches the file.
template <typename Use> void onStoreFile(const QString& path, Use use) {
    const QString name = QStringLiteral("beside the service");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        database.open();
        use(database);
    }
    QSqlDatabase::removeDatabase(name);
}
