#pragma once

#include "utils/settings/line_json_setting.h"
#include "utils/settings/setting.h"

#include <QJsonObject>
#include <QString>

// Every key the client keeps in the settings store, with its default. Handles are cheap: make one
// where it is used.
namespace settings {

// Whether the user accepted the privacy agreement.
Setting<bool> agreedPrivacy();
// This installation's id for the API, made once.
Setting<QString> deviceId();
// When the running connection came up (milliseconds since the epoch); 0 while none runs.
Setting<qint64> connectedTime();
// The line of the last connection, kept after it ends; its password protected with protection.
LineJsonSetting lastConnectedLine(DataProtection& protection);
// The answer to the last start report, sent back with the stop report; {} when there is none.
Setting<QJsonObject> accReportId();
// Whether every connection asks the engine to block all traffic outside the tunnel until the user
// ends it; and whether the local networks stay reachable meanwhile.
Setting<bool> networkLock();
Setting<bool> allowLan();
// The version whose update offer the user declined; the running version until then.
Setting<QString> ignoredVersion();

} // namespace settings
