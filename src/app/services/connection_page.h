#pragma once

#include "models/line/line.h"

#include <QCoroTask>
#include <QList>

#include <optional>

// Named options of ConnectionPage::refreshLinesInfo.
struct RefreshLinesOptions {
    // Store the refreshed lines (which reloads the groups); otherwise they change only in memory.
    bool autoSave = true;
    // No loading indicator while the request runs.
    bool silent = false;
};

// What the connection service drives on the page that shows the connection: the connect button's
// progress, a fresh look at the line about to be used, and the line chosen on the page. The service
// knows the page only through this, so that it depends on no screen; the main page's controller
// implements it and is attached when "/main" is entered. Until then, and once the page is gone, a
// stand-in answers that does nothing.
class ConnectionPage {
public:
    // Detaches the page if it is the attached one.
    virtual ~ConnectionPage();

    // Animates the progress to value (0 to 1). False when a later call superseded this one: the
    // caller then stops where it is. The stand-in has nothing to animate and answers true at once.
    virtual QCoro::Task<bool> setProgress(double value) = 0;
    // Asks the API about the lines and writes its answer into them (in place: the caller keeps `lines`
    // alive until the task ends). False when nothing was changed, which is all the stand-in does.
    virtual QCoro::Task<bool> refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options = {}) = 0;
    virtual void setSelectedLine(std::optional<Line> line) = 0;

    // The attached page, or the stand-in.
    static ConnectionPage& current();
    // Replaces the attached page; null attaches the stand-in again.
    static void attach(ConnectionPage* page);
};
