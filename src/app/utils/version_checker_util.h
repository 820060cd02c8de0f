#pragma once

#include "models/check_version_model.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class UrlOpener;

// The check for a newer published client and the update prompt. The quiet start-up check skips a
// version the user declined with "Not Now"; a manual check always answers. The download page opens
// through the opener of the object that asked, which outlives every prompt.
class VersionCheckerUtil {
public:
    VersionCheckerUtil() = delete;

    // Completes once the prompt or the message is shown (it does not wait for the user). Fails, showing
    // nothing, when the answer or a version in it cannot be read.
    static QCoro::Task<> checkUpdate(UrlOpener& opener, bool isStartup = false);

    // The API's version record; absent when the request failed or the API has none.
    static QCoro::Task<std::optional<CheckVersionModel>> _getRemoteVersion(bool withLoading);
    static void _showUpdateDialog(UrlOpener& opener, CheckVersionModel model, bool forced);
    // Opens the download page in the system browser. Only a web address is opened: the address comes
    // from the network, and handing any other kind to the system could start a local program.
    static QCoro::Task<> _onConfirmUpdate(UrlOpener& opener, QString address);
};
