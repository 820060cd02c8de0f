/*
 * Surrounds event delivery with a catch-all, so that an exception is reported and the event loop
 * goes on.
 */
#include "velmo_application.h"

#include "utils/unhandled_error.h"

VelmoApplication::VelmoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VelmoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        unhandled_error::report(std::current_exception());
        return false;
    }
}
