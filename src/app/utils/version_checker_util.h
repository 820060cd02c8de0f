#pragma once

#include "models/check_version_model.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class UrlOpener;

// What the API said about the newest published client.
struct RemoteVersion {
    // Absent when the API has none for this system, or the request failed.
    std::optional<CheckVersionModel> record;
    // The request itself failed; the API client has told the user why.
    bool requestFailed = false;
};

// The check for a newer published client and the update prompt. The quiet start-up check skips a
// version the user declined with "Not Now"; a manual check always answers. The download page opens
// through the opener of the object that asked, which outlives every prompt.
class VersionCheckerUtil {
public:
    VersionCheckerUtil() = delete;

    // Completes once the prompt or the message is shown (it does not wait for the user). After a failed
    // request only the failure is told. Fails, showing no dialog, when the answer or a version in it
    // cannot be read; a manual check then says so in a toast.
    static QCoro::Task<> checkUpdate(UrlOpener& opener, bool isStartup = false);

    // The API's version record for this device's channel. A device of no known channel has no build to
    // be offered and asks nothing.
    static QCoro::Task<RemoteVersion> _getRemoteVersion(bool withLoading);
    static void _showUpdateDialog(UrlOpener& opener, CheckVersionModel model, bool forced);
    // Opens the download page in the system browser. Only a web address is opened: the address comes
    // from the network, and handing any other kind to the system could start a local program.
    static QCoro::Task<> _onConfirmUpdate(UrlOpener& opener, QString address);
};
