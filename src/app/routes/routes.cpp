/*
 * Builds the route table afresh on each call and finds a route by exact, case-sensitive
 * comparison.
 */
#include "routes/routes.h"

#include "pages/main/main_binding.h"

QList<Route> Routes::getPages() {
    return {
        {mainRoute, QUrl(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/main/MainPage.qml")),
         &MainBinding::dependencies},
        {networkLockRoute,
         QUrl(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/network_lock/NetworkLockPage.qml")), nullptr},
    };
}

std::optional<Route> Routes::find(const QString& name) {
    // The temporary table lives until the loop ends; the return copies the route out.
    for (const Route& route : getPages())
        if (route.name == name)
            return route;
    return std::nullopt;
}
