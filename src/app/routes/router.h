#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <QVariant>

// Moves between the pages of the route table. QML calls push() and back(); the root application's
// page stack follows the entered() and left() signals. Only names in the table are accepted.
class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString currentRoute READ currentRoute NOTIFY currentRouteChanged)

public:
    explicit Router(QObject* parent = nullptr);

    // The route on top, empty before the initial route has been entered.
    QString currentRoute() const { return stack_.isEmpty() ? QString() : stack_.last(); }
    QStringList routeStack() const { return stack_; }

    // Enters the initial route, without a transition; does nothing once a route has been entered.
    Q_INVOKABLE void enterInitialRoute();
    // Runs the route's binding, then puts its page over the current one. False, with an error log
    // line, for a name that is not in the table.
    Q_INVOKABLE bool push(const QString& name);
    // Closes the page on top; the route completes with `result`. The first page cannot be closed.
    Q_INVOKABLE bool back(const QVariant& result = QVariant());

Q_SIGNALS:
    void currentRouteChanged();
    // A page is to be put on the stack: `animated` is false only for the initial route.
    void entered(const QUrl& page, bool animated);
    // The page of route `name` has been closed with `result`.
    void left(const QString& name, const QVariant& result);

private:
    bool enter(const QString& name, bool animated);

    QStringList stack_;
};
