#pragma once

#include "utils/settings/settings_keys.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

// The set-up the client needs before it is usable, run once the main page's first frame is on
// screen; the main page's controller owns it and starts it from its onReady.
class StartupCompletion : public QObject {
    Q_OBJECT

public:
    explicit StartupCompletion(QObject* parent);

    // Whether the user accepted the privacy terms.
    const Setting<bool> agreedPrivacy = settings::agreedPrivacy();

    // How the process ends when the user declines the privacy terms; tests observe it here instead.
    void setExitProcess(std::function<void(int status)> exitProcess);

    // initEnv, then, side by side, the resume of a tunnel still running and the quiet version check.
    QCoro::Task<> run();
    // Step after step: the privacy gate, the API client, the device identity, the engine library and
    // the first exit-IP lookup under the loading indicator. Gives false when the user declined the
    // privacy terms: the process is then asked to end with status 0 and nothing else is set up. A
    // failing step fails the whole and stops the rest.
    QCoro::Task<bool> initEnv();

private:
    std::function<void(int status)> exitProcess_;
};
