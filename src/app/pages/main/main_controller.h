#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"
#include "models/line/line.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QQmlEngine>

#include <optional>

// Named options of MainController::refreshLinesInfo.
struct RefreshLinesOptions {
    // Store the refreshed lines (which reloads the groups); otherwise they change only in memory.
    bool autoSave = true;
    // No loading indicator while the request runs.
    bool silent = false;
};

// The controller of the main page: holds the page's state and, once the page is on screen, carries
// the start-up on. Created and registered permanently by MainBinding when "/main" is entered.
class MainController : public QObject, public Lifecycle {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(MainController)

public:
    // Deliberately not default-constructible: Qt 6.4 would then build QML's own instance instead of
    // asking create() for the registry's.
    explicit MainController(QObject* parent);

    // Runs before the main page is built.
    void onInit() override;
    // Runs once, after the main page's first frame, and starts the start-up completion.
    void onReady() override;

    // Animates the connection progress to value (0 to 1), linearly at 1 second per full range.
    // Gives false when a later call superseded this one: the caller then stops where it is.
    QCoro::Task<bool> setProgress(double value);

    // Asks the API about the lines and writes its answer into them (in place: the caller keeps `lines`
    // alive until the task ends). Gives false when nothing was changed.
    QCoro::Task<bool> refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options = {});

    // The line chosen for connecting.
    std::optional<Line> selectedLine() const { return _selectedLine; }
    void setSelectedLine(std::optional<Line> line);

Q_SIGNALS:
    // The main page's first frame is on screen and the start-up completion has begun.
    void startupCompletionStarted();
    void selectedLineChanged();

private:
    std::optional<Line> _selectedLine;
};
