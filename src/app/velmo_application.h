#pragma once

#include <QApplication>

// The client's application object. An exception that escapes an event handler goes to the
// unhandled-error handler instead of ending the process; the event counts as not handled.
class VelmoApplication : public QApplication {
    Q_OBJECT

public:
    VelmoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
