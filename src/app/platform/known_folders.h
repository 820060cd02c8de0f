#pragma once

#include <QString>

// The operating system's known folders of the current user.
namespace known_folders {

// Where the settings file and the line store live.
QString documentsDir();
// The per-user application-data folder (engine configuration, the data-protection key).
QString appDataDir();
// The per-user folder for state worth keeping but not worth a backup (the log): $XDG_STATE_HOME
// (by default ~/.local/state) followed by the organisation name, on Windows the local app-data folder.
QString stateDir();

} // namespace known_folders
