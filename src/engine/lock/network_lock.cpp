/*
 * Keeps an nft table in step with a lock record on disk. Engaging writes the record before the
 * table and releasing deletes the table before the record, so an interruption between the two
 * leaves the lock wanted rather than forgotten. Each path that puts the table in place ends in
 * apply(), which builds the script from the held intent and permits and remembers nft's listing of
 * the result; the periodic check compares against that listing.
 */
#include "network_lock.h"

#include "system_command.h"

#include <QDebug>

namespace {

constexpr qint64 checkIntervalMs = 1000;

routing::CommandResult runNft(const QStringList& arguments, const QByteArray& input = {}) {
    return routing::runSystemCommand(routing::SystemProgram::Nft, arguments, input);
}

} // namespace

// Three outcomes: the table's text, an error, or neither when the table is absent. A failed
// listing alone does not tell absence from an nft that cannot run, so the tables of the family are
// listed too, and only a successful list without this table counts as absent.
LockTableListing listLockTable() {
    const routing::CommandResult listed = runNft(
        {QStringLiteral("list"), QStringLiteral("table"), netlock::kLockTableFamily, netlock::kLockTable});
    if (listed.ok)
        return {listed.output, {}};
    // nft names a table it does not find with the system's own ENOENT text.
    const routing::CommandResult tables =
        runNft({QStringLiteral("list"), QStringLiteral("tables"), netlock::kLockTableFamily});
    if (!tables.ok)
        return {std::nullopt, tables.error};
    const QString wanted = QStringLiteral("table %1 %2").arg(netlock::kLockTableFamily, netlock::kLockTable);
    for (const QString& line : tables.output.split(u'\n')) {
        if (line.trimmed() == wanted)
            return {std::nullopt, listed.error};
    }
    return {};
}

NetworkLock::NetworkLock(QString intentPath) : intentPath_(std::move(intentPath)) {}

QString NetworkLock::restore() {
    const netlock::LockIntentRead read = netlock::readLockIntent(intentPath_);
    if (!read.holdsLock()) {
        intent_.reset();
        return {};
    }
    if (!read.error.isEmpty())
        qCritical().noquote() << read.error;
    // An unreadable record keeps the lock for root alone, with the local networks closed.
    intent_ = read.state == netlock::LockIntentRead::State::Present ? read.intent : netlock::LockIntent{};
    permits_ = {};
    return apply();
}

QString NetworkLock::engage(const netlock::LockIntent& intent, const netlock::LockPermits& permits) {
    // The record first: a crash right after the table exists must find the lock wanted.
    if (intent_ != intent || !netlock::readLockIntent(intentPath_).holdsLock()) {
        if (const QString error = netlock::writeLockIntent(intentPath_, intent); !error.isEmpty())
            return QStringLiteral("cannot record the network lock: %1").arg(error);
    }
    intent_ = intent;
    permits_ = permits;
    return apply();
}

QString NetworkLock::permit(const netlock::LockPermits& permits) {
    if (!intent_)
        return {};
    permits_ = permits;
    return apply();
}

QString NetworkLock::release() {
    const LockTableListing listing = listLockTable();
    if (!listing.error.isEmpty())
        return QStringLiteral("cannot release the network lock: %1").arg(listing.error);
    // An absent table is no failure: the record is still removed, so a release cut short can
    // simply be repeated.
    if (listing.table) {
        const routing::CommandResult deleted = runNft({QStringLiteral("delete"), QStringLiteral("table"),
                                                       netlock::kLockTableFamily, netlock::kLockTable});
        if (!deleted.ok)
            return QStringLiteral("cannot release the network lock: %1").arg(deleted.error);
    }
    // The table is gone; a record left now would put it back at the next start, so this must not fail
    // quietly.
    if (const QString error = netlock::removeLockIntent(intentPath_); !error.isEmpty())
        return QStringLiteral("the network lock's table is gone but its record stays: %1").arg(error);
    intent_.reset();
    permits_ = {};
    applied_.clear();
    qInfo().noquote() << "the network lock is released";
    return {};
}

QString NetworkLock::keepInPlace() {
    if (!intent_)
        return {};
    // With the interval at 1000 ms, a call 400 ms after the last check or successful apply returns
    // without running nft.
    if (checked_.isValid() && !checked_.hasExpired(checkIntervalMs))
        return {};
    // Started before the listing, so an nft that fails is also asked only once per interval.
    checked_.start();
    const LockTableListing listing = listLockTable();
    if (!listing.error.isEmpty())
        return QStringLiteral("the network lock cannot be checked: %1").arg(listing.error);
    if (listing.table && *listing.table == applied_)
        return {};
    const QString what = listing.table ? QStringLiteral("its table was changed by another program")
                                       : QStringLiteral("its table was deleted by another program");
    if (const QString error = apply(); !error.isEmpty())
        return QStringLiteral("the network lock is not in place (%1) and cannot be put back: %2")
            .arg(what, error);
    return QStringLiteral("the network lock was put back: %1").arg(what);
}

// Needs intent_ to be set: restore() and engage() assign it first, while permit() and
// keepInPlace() return early without it.
QString NetworkLock::apply() {
    const netlock::LockScript script = netlock::lockScript(intent_->allowLan, permits_);
    if (!script.error.isEmpty())
        return QStringLiteral("cannot apply the network lock: %1").arg(script.error);
    const routing::CommandResult applied = runNft({QStringLiteral("-f"), QStringLiteral("-")}, script.text);
    if (!applied.ok)
        return QStringLiteral("cannot apply the network lock: %1").arg(applied.error);
    const LockTableListing listing = listLockTable();
    // nft prints a table in its own form, so later checks compare listing with listing, not with
    // the script.
    applied_ = listing.table.value_or(QString());
    checked_.start();
    return {};
}
