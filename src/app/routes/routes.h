#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// One named page of the client: its screen and the binding that fills the registry before the screen
// is built (none when the page needs nothing).
struct Route {
    QString name;
    QUrl page;
    std::function<void()> binding;
};

// The route table.
namespace Routes {

inline const QString mainRoute = QStringLiteral("/main");
inline const QString networkLockRoute = QStringLiteral("/networkLock");
inline const QString initialRoute = mainRoute;

QList<Route> getPages();
// The route of that exact name; none for a name that is not in the table.
std::optional<Route> find(const QString& name);

} // namespace Routes
