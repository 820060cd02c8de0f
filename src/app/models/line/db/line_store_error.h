#pragma once

#include <QString>

#include <stdexcept>

// The line store failed: it could not be opened, or a statement or a transaction failed. Messages
// name the operation and the database's own error, never stored values.
class LineStoreError : public std::runtime_error {
public:
    explicit LineStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
