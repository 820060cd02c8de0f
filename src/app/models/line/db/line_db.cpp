// The conversions between Line and its stored record live beside the record, so that the plain
// model does not depend on how the store protects passwords.
#include "models/line/db/line_db.h"

#include "models/line/line.h"
#include "platform/data_protection.h"
#include "utils/commons.h"

#include <QDateTime>
#include <QHash>

namespace {

// Every reload reveals every stored password, and revealing reads the protection key from disk
// each time. A stored value never changes its meaning (a new protection gives new text), so what
// was revealed once is remembered, per thread; the clear texts are in memory in the loaded lines
// anyway. Bounded: stale entries pile up as lines are rewritten. Kept per protection: another one
// (another key) may not reveal the same text.
std::optional<QString> revealStoredPassword(DataProtection& protection, const QString& stored) {
    thread_local QHash<std::pair<const DataProtection*, QString>, QString> revealed;
    const std::pair<const DataProtection*, QString> key(&protection, stored);
    if (const auto it = revealed.constFind(key); it != revealed.constEnd())
        return *it;
    std::optional<QString> password = revealSecret(protection, stored);
    if (password) {
        if (revealed.size() >= 100000)
            revealed.clear();
        revealed.insert(key, *password);
    }
    return password;
}

} // namespace

LineDb Line::toDb(DataProtection& protection) const {
    LineDb record;
    record.id = id;
    record.address = address;
    record.delay = delay;
    record.endTime = endTime;
    record.feature = feature;
    record.invalid = invalid;
    record.ip = ip;
    record.ipKind = ipKind;
    record.locationCode = locationCode;
    // A password that could not be revealed goes back as it was stored: protecting the empty text in
    // its place would lose it for good.
    record.password = password.isEmpty() && !unrevealedPassword.isEmpty()
                          ? unrevealedPassword
                          : protectSecret(protection, password);
    record.port = port;
    record.username = username;
    return record;
}

Line Line::fromDb(const LineDb& record, std::shared_ptr<LineGroupHeader> group, DataProtection& protection) {
    std::optional<QString> password = revealStoredPassword(protection, record.password);
    if (!password) {
        // A key that is unusable for now (a key file others may read), or protected by another user,
        // on another computer or with a lost key: the stored text is kept for when the key is usable
        // again, and the line is usable at once when the user imports its link again.
        commons::log.error(
            QStringLiteral("The stored password of line %1 cannot be revealed; it is left empty")
                .arg(record.id ? QString::number(*record.id) : QStringLiteral("(new)")));
    }
    const bool expired = record.endTime < QDateTime::currentMSecsSinceEpoch();
    Line line(std::move(group), record.ip, record.port, record.username, password.value_or(QString()),
              record.feature, record.ipKind, record.address, record.locationCode, record.endTime, expired,
              record.invalid, record.id, record.delay);
    if (!password)
        line.unrevealedPassword = record.password;
    return line;
}

std::optional<QString> revealPasswordForUse(Line& line, DataProtection& protection) {
    if (line.unrevealedPassword.isEmpty())
        return std::nullopt;
    if (std::optional<QString> password = revealSecret(protection, line.unrevealedPassword)) {
        line.password = std::move(*password);
        line.unrevealedPassword.clear();
        return std::nullopt;
    }
    const std::optional<QString> keyProblem = protection.unavailableReason();
    commons::log.error(
        QStringLiteral("The stored password of line %1 cannot be revealed: %2")
            .arg(line.id ? QString::number(*line.id) : QStringLiteral("(new)"),
                 keyProblem.value_or(QStringLiteral("it was protected with another key, or changed since"))));
    return keyProblem ? QStringLiteral("The saved password is locked: its key file cannot be used")
                      : QStringLiteral("The saved password cannot be read, please import the line again");
}
