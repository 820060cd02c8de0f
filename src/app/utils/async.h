#pragma once

#include <QCoroTask>

// Starts a task nobody waits for. An exception it throws goes to the unhandled-error handler
// instead of vanishing with the detached coroutine.
void startDetached(QCoro::Task<> task);
