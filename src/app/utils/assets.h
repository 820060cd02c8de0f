#pragma once

#include <QDir>
#include <QString>
#include <QUrl>

// Where the client's pictures and font are: the asset folder beside the executable ("images/...",
// "assets/countries/...", "fonts/..."), shipped with the client rather than compiled in.
QDir assetDir();
QUrl assetUrl(const QString& relativePath);

// The flag picture of a location code, relative to the asset folder: "assets/countries/US.svg". A code
// that has no flag there, and anything that is not a plain code, gets the neutral
// "assets/countries/unknown.svg" instead; the code comes from the API and never reaches outside the
// flag folder.
QString flagPath(const QString& locationCode, const QDir& folder = assetDir());
QUrl flagUrl(const QString& locationCode);

// Makes the fonts under "fonts/" of the asset folder available to the application and returns their
// family, to be set as the application's font so that every screen measures the same everywhere.
// Returns an empty text (and logs) when none of them could be loaded.
QString registerBundledFont(const QDir& folder = assetDir());
