#pragma once

#include <QString>
#include <QUrl>

// Where the client's pictures are: the asset folder beside the executable ("images/...",
// "assets/countries/..."), shipped with the client rather than compiled in.
QUrl assetUrl(const QString& relativePath);
