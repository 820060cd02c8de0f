#pragma once

#include <QString>

// The operating system's known folders of the current user.
namespace known_folders {

// Where the settings file and the line store live.
QString documentsDir();
// The per-user application-data folder (engine configuration, the data-protection key).
QString appDataDir();

} // namespace known_folders
