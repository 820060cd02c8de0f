#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"
#include "models/line/connection_unit.h"
#include "models/line/line.h"
#include "models/line/line_id.h"
#include "pages/main/text_input_controller.h"
#include "services/connection_page.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QQmlEngine>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class LineWork;
class PingUtil;
class QVariantAnimation;
class StartupCompletion;

// The controller of the main page: holds the page's state (the progress, management mode, open groups
// and the chosen line) and, once the page is on screen, carries the start-up on (StartupCompletion).
// The work on lines it hands to its LineWork. Created and registered permanently by MainBinding when
// "/main" is entered, which also attaches it as the connection service's ConnectionPage.
class MainController : public QObject, public Lifecycle, public ConnectionPage {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(MainController)
    // The text of the resource-link importer.
    Q_PROPERTY(TextInputController* importController READ importController CONSTANT)
    // The connection progress drawn by the connect button and the status text, 0 to 1.
    Q_PROPERTY(double progressAnimation READ progressAnimation NOTIFY progressAnimationChanged)
    // The value of the latency-test button's busy animation: 0 to 1 every 500 ms, endlessly while a
    // latency test runs. Between tests it stands still where it stopped, so no frame is drawn for it.
    Q_PROPERTY(double testDelayController READ testDelayController NOTIFY testDelayControllerChanged)
    Q_PROPERTY(bool isTestingDelay READ isTestingDelay NOTIFY isTestingDelayChanged)
    Q_PROPERTY(bool isManageMode READ isManageMode NOTIFY isManageModeChanged)
    // A Line, or null: the line last tapped in management mode.
    Q_PROPERTY(QVariant manageFocusedLine READ manageFocusedLineOrNull WRITE setManageFocusedLineFromQml
                   NOTIFY manageFocusedLineChanged)
    // The LineIds ticked in management mode, in the order they were ticked.
    Q_PROPERTY(QVariantList selectedLineIds READ selectedLineIdList NOTIFY selectedLineIdsChanged)
    // The ids of the groups whose panels are open.
    Q_PROPERTY(QVariantList expandedGroupIds READ expandedGroupIdList NOTIFY expandedGroupIdsChanged)
    // A Line, or null: the line chosen for connecting.
    Q_PROPERTY(
        QVariant selectedLine READ selectedLineOrNull WRITE setSelectedLineFromQml NOTIFY selectedLineChanged)

public:
    // The progress takes this long for the full range 0 to 1, proportionally less for part of it.
    static constexpr int kProgressFullRangeMs = 1000;
    static constexpr int kTestDelayCycleMs = 500;

    // Deliberately not default-constructible: Qt 6.4 would then build QML's own instance instead of
    // asking create() for the registry's. The latency test probes through ping.
    MainController(PingUtil& ping, QObject* parent);
    ~MainController() override;

    // Runs before the main page is built: prepares the progress animation and the busy one.
    void onInit() override;
    // Runs once, after the main page's first frame, and starts the start-up completion.
    void onReady() override;

    // How the process ends when the user declines the privacy terms; tests observe it here instead.
    void setExitProcess(std::function<void(int status)> exitProcess);

    TextInputController* importController() const { return importController_; }

    // Animates the connection progress to value (0 to 1), linearly at 1 second per full range.
    // Gives false when a later call superseded this one: the caller then stops where it is.
    QCoro::Task<bool> setProgress(double value) override;
    double progressAnimation() const { return progress_; }
    double testDelayController() const { return testDelayValue_; }

    bool isTestingDelay() const;

    // Management mode: entering or leaving it starts with nothing ticked and nothing focused, and
    // takes the keyboard focus from whichever field has it.
    bool isManageMode() const { return isManageMode_; }
    Q_INVOKABLE void toggleManageMode();
    Q_INVOKABLE void closeManageMode();
    std::optional<Line> manageFocusedLine() const { return manageFocusedLine_; }
    void setManageFocusedLine(std::optional<Line> line);

    QList<LineId> selectedLineIds() const { return selectedLineIds_; }
    Q_INVOKABLE bool isLineSelected(qint64 lineId, qint64 groupId) const;
    // wereSelected tells whether the lines counted as ticked before the tap: they are then unticked,
    // otherwise ticked.
    void manageOnSelectLines(bool wereSelected, const QList<LineId>& ids);
    // The same for QML: each element a LineId or an object with "lineId" and "groupId".
    Q_INVOKABLE void manageOnSelectLines(bool wereSelected, const QVariantList& ids);

    QList<qint64> expandedGroupIds() const { return expandedGroupIds_; }
    Q_INVOKABLE bool isGroupExpanded(qint64 groupId) const;
    Q_INVOKABLE void toggleGroupExpanded(qint64 groupId);

    // Imports the readable resource links of the importer as a new group. The lines that cannot be
    // read stay in the importer and a warning says how many; the rest leaves it at once, and comes back
    // if the import fails.
    QCoro::Task<> addLineGroupFromInput();
    // The work on lines (LineWork); the chosen line is re-selected after each change of lines.
    QCoro::Task<> addLineGroupFromConnections(QList<ConnectionUnit> units);
    QCoro::Task<bool> refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options = {}) override;
    QCoro::Task<> updateLinesDelay(QList<Line> lines);

    // For the screens: the operations above, started without waiting. A failure reaches the
    // unhandled-error handler.
    Q_INVOKABLE void startImport();
    Q_INVOKABLE void startRefreshAllLines();
    Q_INVOKABLE void startRefreshGroup(qint64 groupId);
    // Does nothing while a latency test runs.
    Q_INVOKABLE void startLatencyTest();

    // The line chosen for connecting. A line its group no longer lists (a tunnel taken over at start
    // after its line was merged into another group) is chosen where the groups show it now.
    std::optional<Line> selectedLine() const { return selectedLine_; }
    void setSelectedLine(std::optional<Line> line) override;
    // After the groups were reloaded: the chosen line becomes its reloaded copy, so that everything
    // showing it redraws with the fresh values; a line merged into another group is followed there.
    // A line that no group lists any more stays chosen as it was.
    void reselectLine();

    QVariant manageFocusedLineOrNull() const;
    void setManageFocusedLineFromQml(const QVariant& line);
    QVariantList selectedLineIdList() const;
    QVariantList expandedGroupIdList() const;
    QVariant selectedLineOrNull() const;
    void setSelectedLineFromQml(const QVariant& line);

Q_SIGNALS:
    // The main page's first frame is on screen and the start-up completion has begun.
    void startupCompletionStarted();
    void selectedLineChanged();
    void progressAnimationChanged();
    void testDelayControllerChanged();
    void isTestingDelayChanged();
    void isManageModeChanged();
    void manageFocusedLineChanged();
    void selectedLineIdsChanged();
    void expandedGroupIdsChanged();

private:
    void _initAccAnimController();
    void _initTestDelayAnimController();
    void _runTestDelayAnimation(bool running);
    void _setProgressValue(double value);
    void _setIsManageMode(bool value);
    void _clearSelectedLineIds();
    void _giveBackImportText(const QStringList& lines);

    // An import is reading the importer's text on its worker.
    bool isReadingImport_ = false;
    TextInputController* importController_;
    LineWork* lineWork_;
    StartupCompletion* startupCompletion_;
    QVariantAnimation* progressController_;
    double progress_ = 0;
    // The outcome of the setProgress call whose animation runs, if one runs.
    std::unique_ptr<QPromise<bool>> progressOutcome_;
    QVariantAnimation* testDelayAnimController_;
    double testDelayValue_ = 0;
    bool isManageMode_ = false;
    std::optional<Line> manageFocusedLine_;
    // Ordered, because merging and removing take the lines in the order they were ticked.
    QList<LineId> selectedLineIds_;
    QSet<LineId> selectedLineIdSet_;
    QList<qint64> expandedGroupIds_;
    std::optional<Line> selectedLine_;
};
