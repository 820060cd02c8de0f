#pragma once

#include <QString>

#include <exception>
#include <functional>

// The application's handler for failures nobody answered: toolkit and QML errors, exceptions that
// escape an event handler or a detached task. It logs at error level and the program goes on.
namespace unhandled_error {

void report(const QString& what);
void report(std::exception_ptr error);

// Installs the hook that routes QML and toolkit error reports to report().
void installFrameworkHook();

// Tests observe reports here; the shipped client only logs them.
void setObserver(std::function<void(const QString&)> observer);

} // namespace unhandled_error
