#pragma once

#include "models/line/connection_unit.h"
#include "models/line/line.h"
#include "services/connection_page.h"
#include "services/import_reading.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

class PingUtil;

// The work on lines beyond storing them: importing resource links as a new group, refreshing what the
// seller's API says about lines, and the latency test. It sits among the services because it drives
// the line service (the store's only writer), the API and the latency probe: models know no service,
// and the connection service needs the same refresh without knowing any page. The main page's
// controller owns one, forwards the screens' calls to it and re-selects its chosen line on
// linesChanged. The latency test probes through the PingUtil it was built with.
class LineWork : public QObject {
    Q_OBJECT

public:
    LineWork(PingUtil& ping, QObject* parent);

    bool isTestingDelay() const { return isTestingDelay_; }

    // Makes a group "Line<n>" of the units, asks the API about them, stores it and confirms with a
    // toast. The lines the API's answer does not list are marked unknown, also when it lists none.
    // A unit whose address cannot be fingerprinted stops the import before anything is stored.
    QCoro::Task<> addLineGroupFromConnections(QList<ConnectionUnit> units);
    // The same for links already fingerprinted (import_reading::readImportText).
    QCoro::Task<> addLineGroupFromLinks(QList<FingerprintedUnit> links);
    // Asks the API about the lines and writes its answer into them (in place: the caller keeps `lines`
    // alive until the task ends). Gives false when nothing was changed. Throws LineInfoAnswerError
    // for an answer of the wrong shape, leaving what it had written into the lines but storing nothing.
    QCoro::Task<bool> refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options = {});
    // The same for stored lines that nobody else keeps: what changed is stored.
    QCoro::Task<> refreshStoredLines(QList<Line> lines);
    // Probes each line in turn and stores its delay at once, so the list shows each result as it
    // comes. isTestingDelay is set meanwhile, and cleared also when a store fails (which then reaches
    // the caller).
    QCoro::Task<> updateLinesDelay(QList<Line> lines);

    // The screens' refresh and latency test, started without waiting; a failure reaches the
    // unhandled-error handler. A group that is not shown, or a test while one runs, does nothing.
    void startRefreshAllLines();
    void startRefreshGroup(qint64 groupId);
    void startLatencyTest();

Q_SIGNALS:
    // Lines were refreshed or measured (and stored, where that was asked for).
    void linesChanged();
    void isTestingDelayChanged();

private:
    // What an OK answer that lists no line at all means: nothing (stored lines keep what they had), or
    // that the seller knows none of them (new lines, of which nothing was known before).
    enum class EmptyAnswer { changesNothing, marksUnknown };

    QCoro::Task<bool> _refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options,
                                        EmptyAnswer emptyAnswer);
    void _setIsTestingDelay(bool value);

    PingUtil& ping_;
    bool isTestingDelay_ = false;
};
