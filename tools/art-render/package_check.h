#pragma once

#include <QDir>

// Makes sure that every package pinned in assetsDir/package-lock.json is installed under
// assetsDir/node_modules in exactly its pinned version. Throws std::runtime_error telling what to run.
void checkInstalledPackages(const QDir& assetsDir);
