#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Tells about a failed API call: one error log line and a warning toast.
class ErrorHandler {
public:
    // An absent message is logged as null and toasted as "Error"; an empty one is toasted as it is.
    static void handle(const std::optional<QString>& message, const QUrl& uri);
};
