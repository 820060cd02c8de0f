/*
 * Reports a failed API call first to the error log, with user name and password stripped from the
 * address, then to the user; only the fallback text is translated.
 */
#include "http/error_handler.h"

#include "utils/commons.h"
#include "utils/toast_loading_util.h"

#include <QCoreApplication>

void ErrorHandler::handle(const std::optional<QString>& message, const QUrl& uri) {
    commons::log.error(QStringLiteral("HTTP response message[") + uri.toString(QUrl::RemoveUserInfo) +
                       QStringLiteral("]: ") + message.value_or(QStringLiteral("null")));
    ToastLoadingUtil::showToast(message.value_or(QCoreApplication::translate("ErrorHandler", "Error")),
                                ToastType::warn);
}
