#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace AppBarBackOptions {
Q_NAMESPACE
QML_NAMED_ELEMENT(AppBarBackOption)
// What the common app bar's back control does.
enum class AppBarBackOption {
    back,  // go back one route
    close, // close the page
};
Q_ENUM_NS(AppBarBackOption)

// The same values under the capitalised names by which QML reads enumerations:
// `Router.back(AppBarBackOption.Close)`.
enum QmlAppBarBackOption {
    Back = int(AppBarBackOption::back),
    Close = int(AppBarBackOption::close),
};
Q_ENUM_NS(QmlAppBarBackOption)
} // namespace AppBarBackOptions

using AppBarBackOption = AppBarBackOptions::AppBarBackOption;
