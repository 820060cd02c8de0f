/*
 * Keeps the open routes as a stack of names and announces each change by signals. push() and
 * enterInitialRoute() both go through enter(), and back() undoes one entry.
 */
#include "routes/router.h"

#include "routes/routes.h"
#include "utils/commons.h"

Router::Router(QObject* parent) : QObject(parent) {}

void Router::enterInitialRoute() {
    if (stack_.isEmpty())
        enter(Routes::initialRoute, false);
}

bool Router::push(const QString& name) {
    return enter(name, true);
}

bool Router::enter(const QString& name, bool animated) {
    const std::optional<Route> route = Routes::find(name);
    if (!route) {
        commons::log.error(QStringLiteral("No route named \"%1\"").arg(name));
        return false;
    }
    if (route->binding)
        route->binding();
    stack_.append(route->name);
    // The stack has already changed here, so a listener that reads currentRoute() gets the new
    // route.
    emit entered(route->page, animated);
    emit currentRouteChanged();
    return true;
}

bool Router::back(const QVariant& result) {
    if (stack_.size() < 2)
        return false;
    const QString name = stack_.takeLast();
    emit left(name, result);
    emit currentRouteChanged();
    return true;
}
