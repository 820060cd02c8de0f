#pragma once

#include <QJsonObject>
#include <QString>

class DataProtection;

// The setting that holds a line in its JSON form. The line's "password" member is protected at rest:
// written protected, read revealed. A password written in clear by an earlier version reads unchanged;
// one that cannot be revealed here (another user or computer, a lost key) is left out, so that reading
// the line fails like any incomplete record instead of connecting with a wrong password. The password
// is protected with the protection the setting was made with.
class LineJsonSetting {
public:
    LineJsonSetting(QString key, DataProtection& protection);

    // {} while never written.
    QJsonObject read() const;
    // When the password cannot be protected it is not stored at all (never in clear); the failure goes
    // to the error log.
    void write(const QJsonObject& line) const;
    QString key() const { return key_; }

private:
    QString key_;
    DataProtection* protection_;
};
