/*
 * Runs work on lines as coroutines over the API client, the latency probe and the line service,
 * which does the storing. Imports and refreshes meet in _refreshLinesInfo, which writes one API
 * answer into a list of lines; an import then stores them as a new group, a refresh updates the
 * stored ones. The latency test goes its own way, line by line. The object can be destroyed while
 * a coroutine is suspended, so one that uses it afterwards checks a QPointer first.
 */
#include "services/line_work.h"

#include "http/http.h"
#include "models/line/line_group.h"
#include "services/line_info_answer.h"
#include "services/line_manage_service.h"
#include "utils/async.h"
#include "utils/ping_util.h"
#include "utils/toast_loading_util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <exception>
#include <functional>

namespace {

// Only marks the text for extraction; the lookup when the toast is shown must use the same
// "LineWork" context.
const char* const kImportedToast = QT_TRANSLATE_NOOP("LineWork", "Line resource imported successfully");

} // namespace

LineWork::LineWork(PingUtil& ping, QObject* parent) : QObject(parent), ping_(ping) {}

QCoro::Task<> LineWork::addLineGroupFromConnections(QList<ConnectionUnit> units) {
    QPointer self(this);
    QCoro::Task<QList<FingerprintedUnit>> fingerprinting = import_reading::fingerprint(std::move(units));
    QList<FingerprintedUnit> links = co_await std::move(fingerprinting);
    if (!self)
        co_return;
    QCoro::Task<> importing = addLineGroupFromLinks(std::move(links));
    co_await std::move(importing);
}

QCoro::Task<> LineWork::addLineGroupFromLinks(QList<FingerprintedUnit> links) {
    QPointer self(this);
    QPointer<LineManageService> lineService = LineManageService::to();
    // A reference into the service, so it is read only before the first suspension: a reload
    // replaces the list.
    const QList<LineGroup>& groups = lineService->lineGroups();
    // The newest group comes first and has the highest id.
    const qint64 number = groups.isEmpty() ? 1 : groups.first().header->id.value_or(0) + 1;
    // With 7 as the newest id the name is Line8, with no groups Line1.
    LineGroup group(QStringLiteral("Line%1").arg(number), QDateTime::currentMSecsSinceEpoch());

    QList<Line> lines;
    lines.reserve(links.size());
    for (const auto& [unit, feature] : std::as_const(links))
        lines.append(Line(group.header, unit.ip, unit.port, unit.username, unit.password, feature, 0,
                          QString(), QString(), 0, false, false));

    RefreshLinesOptions options;
    // These lines are not in the store yet, so the whole group is saved below instead.
    options.autoSave = false;
    // Whatever the API says, or if it says nothing, the group is stored. Nothing is known of new lines
    // yet, so an answer that knows none of them says just that of each.
    QCoro::Task<bool> refreshing = _refreshLinesInfo(lines, options, EmptyAnswer::marksUnknown);
    co_await std::move(refreshing);
    if (!self || !lineService)
        co_return;

    // Appended only now, because the refresh wrote its results into lines, not into the group.
    group.lines.append(lines);
    QCoro::Task<> saving = lineService->saveOrUpdateLineGroup(group);
    co_await std::move(saving);
    ToastLoadingUtil::showToast(QCoreApplication::translate("LineWork", kImportedToast), ToastType::success);
}

QCoro::Task<bool> LineWork::refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options) {
    return _refreshLinesInfo(lines, options, EmptyAnswer::changesNothing);
}

QCoro::Task<bool> LineWork::_refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options,
                                              EmptyAnswer emptyAnswer) {
    if (lines.isEmpty())
        co_return false;
    QPointer self(this);

    // Entries are matched back by feature, not by position, so the order of the answer does not
    // matter.
    QJsonArray features;
    for (const Line& line : std::as_const(lines))
        features.append(line.feature);
    const QJsonObject body{{QStringLiteral("featureList"), features}};
    const std::function<QCoro::Task<ExResponse>()> asking = [body] {
        return apiClient().post(QStringLiteral("/ip/list"), body);
    };
    QCoro::Task<ExResponse> request = ToastLoadingUtil::perform<ExResponse>(asking, !options.silent);
    const ExResponse response = co_await std::move(request);
    if (!self || response.isNotOk())
        co_return false;

    const LineInfoAnswer answer = LineInfoAnswer::fromData(response.data);
    // Of stored lines an empty answer says nothing, not that the seller has forgotten them all.
    if (answer.isEmpty() && emptyAnswer == EmptyAnswer::changesNothing)
        co_return false;
    // One time for the whole batch, so every entry is applied against the same moment.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    for (Line& line : lines) {
        if (const std::optional<QJsonObject> entry = answer.entryFor(line.feature))
            LineInfoAnswer::apply(line, *entry, nowMs);
        else
            LineInfoAnswer::markUnknown(line);
    }

    if (options.autoSave) {
        QCoro::Task<> storing = LineManageService::to()->updateLines(lines);
        co_await std::move(storing);
        // Still true, since the lines were changed; only the signal is skipped.
        if (!self)
            co_return true;
    }
    Q_EMIT linesChanged();
    co_return true;
}

// The by-value parameter lives in this coroutine's frame, which keeps the reference passed on
// valid until the refresh ends.
QCoro::Task<> LineWork::refreshStoredLines(QList<Line> lines) {
    QCoro::Task<bool> refreshing = refreshLinesInfo(lines);
    co_await std::move(refreshing);
}

QCoro::Task<> LineWork::updateLinesDelay(QList<Line> lines) {
    QPointer self(this);
    _setIsTestingDelay(true);
    // Kept aside so that success and failure share the clean-up below before the error is passed
    // on.
    std::exception_ptr failure;
    try {
        for (Line& line : lines) {
            QCoro::Task<std::optional<int>> probing = ping_.tcpPing(line.ip);
            const std::optional<int> roundTripMs = co_await std::move(probing);
            if (!self)
                co_return;
            // A probe answered in 35 ms stores 35; one without an answer overwrites the old delay
            // too.
            line.delay = roundTripMs ? qint64(*roundTripMs) : Line::kNoAnswerDelay;
            // One line at a time, so the list shows each result as soon as it is measured.
            QCoro::Task<> storing = LineManageService::to()->updateLines({line});
            co_await std::move(storing);
            if (!self)
                co_return;
        }
    } catch (...) {
        // A throw ends the loop, so the lines after the failing one keep their old delay.
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    // Also after a failed store: the lines before it were stored and the groups reloaded.
    Q_EMIT linesChanged();
    // Cleared before the rethrow, or startLatencyTest would refuse every later test.
    _setIsTestingDelay(false);
    if (failure)
        std::rethrow_exception(failure);
}

void LineWork::_setIsTestingDelay(bool value) {
    if (value == isTestingDelay_)
        return;
    // Set before the signal, so a slot that reads the property gets the new value.
    isTestingDelay_ = value;
    Q_EMIT isTestingDelayChanged();
}

void LineWork::startRefreshAllLines() {
    // One line per feature is enough: updateLines stores the values in every group that links it.
    startDetached(refreshStoredLines(LineManageService::to()->uniqueLines()));
}

void LineWork::startRefreshGroup(qint64 groupId) {
    for (const LineGroup& group : LineManageService::to()->lineGroups())
        if (group.header->id == groupId) {
            // The task takes its own copy of the lines, so a reload that replaces the groups does
            // not disturb it.
            startDetached(refreshStoredLines(group.lines));
            return;
        }
}

void LineWork::startLatencyTest() {
    // A QCoro task runs at once up to its first suspension, so the flag is already set when a
    // second call comes.
    if (isTestingDelay_)
        return;
    startDetached(updateLinesDelay(LineManageService::to()->uniqueLines()));
}
