/*
 * Moves link parsing and fingerprinting to Qt's global thread pool and hands the results back
 * through coroutines. The two entry points treat a unit without a fingerprint differently:
 * readImportText() files its line as unread and goes on, while fingerprint() fails as a whole.
 * Both take their input by value and move it into the job, which therefore does not depend on the
 * caller's variables.
 */
#include "services/import_reading.h"

#include "utils/line_feature_util.h"
#include "utils/socks_util.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace {

std::optional<QString> featureOf(const ConnectionUnit& unit) {
    try {
        return LineFeatureUtil::generateLineFeature(unit);
    } catch (const LineFeatureError&) {
        return std::nullopt;
    }
}

ImportText readLinks(const QString& text) {
    ImportText read;
    for (PastedLink& link : SocksUtil::readPastedLinks(text)) {
        std::optional<QString> feature = link.unit ? featureOf(*link.unit) : std::nullopt;
        if (feature) {
            // Appended together with its line, so links and readLines match index by index.
            read.links.append(FingerprintedUnit{std::move(*link.unit), std::move(*feature)});
            read.readLines.append(std::move(link.line));
        } else {
            read.unreadLines.append(std::move(link.line));
        }
    }
    return read;
}

// The worker gives its failure back as a value: QtConcurrent would wrap an exception that is not a
// QException, and the caller expects the fingerprint's own error.
struct Fingerprints {
    QList<FingerprintedUnit> units;
    std::exception_ptr failure;
};

Fingerprints fingerprintAll(const QList<ConnectionUnit>& units) {
    Fingerprints done;
    done.units.reserve(units.size());
    try {
        // The first failure ends the loop and leaves units short, so failure must be looked at
        // before they are used.
        for (const ConnectionUnit& unit : units)
            done.units.append(FingerprintedUnit{unit, LineFeatureUtil::generateLineFeature(unit)});
    } catch (...) {
        done.failure = std::current_exception();
    }
    return done;
}

} // namespace

QCoro::Task<ImportText> import_reading::readImportText(QString text) {
    QFuture<ImportText> reading = QtConcurrent::run(readLinks, std::move(text));
    co_return co_await reading;
}

QCoro::Task<QList<FingerprintedUnit>> import_reading::fingerprint(QList<ConnectionUnit> units) {
    QFuture<Fingerprints> reading = QtConcurrent::run(fingerprintAll, std::move(units));
    Fingerprints done = co_await reading;
    // Rethrown after the await, so that it reaches the awaiting caller with its own type.
    if (done.failure)
        std::rethrow_exception(done.failure);
    co_return std::move(done.units);
}
