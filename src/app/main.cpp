/*
 * Links in the QML plugin and leaves the whole run to Startup::run.
 */
#include "startup.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VelmoProxyPlugin)

int main(int argc, char* argv[]) {
    return Startup::run(argc, argv);
}
