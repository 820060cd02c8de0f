#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The kind of a toast; it only chooses the toast's icon.
namespace ToastTypes {
Q_NAMESPACE
QML_NAMED_ELEMENT(ToastType)
enum class ToastType {
    success, // "images/toast_success.webp"
    warn,    // "images/toast_warn.webp"
};
Q_ENUM_NS(ToastType)
} // namespace ToastTypes

using ToastType = ToastTypes::ToastType;
