/*
 * Gives a test process its own temporary home and offers lookups on the item tree. prepareProcess
 * has to come first, because paths and settings are resolved from the environment and names it
 * sets. The item helpers build on findAll and read QML properties by name, so they need no C++
 * type for the items.
 */
#include "test_support.h"

#include <QImage>

#include "platform/local_socket_engine_channel.h"
#include "utils/app_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdlib>

// A statically linked QML module is left out of the program unless its plugin is named like this.
Q_IMPORT_QML_PLUGIN(VelmoProxyPlugin)

namespace test_support {
namespace {
QTemporaryDir* home = nullptr;
}

void prepareProcess() {
    home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/velmo-test-home-XXXXXX"));
    qputenv("HOME", home->path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home->path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
    // Where a client started by a test keeps its log.
    qputenv("XDG_STATE_HOME", (home->path() + QStringLiteral("/.local/state")).toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home->path() + QStringLiteral("/Documents")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoProxy"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoProxy Manager"));
    // A plain pointer with an exit handler keeps the folder until the process ends; deleting it
    // then removes the folder from disk.
    std::atexit([] { delete home; });
}

QString homeDir() {
    return home ? home->path() : QString();
}

std::unique_ptr<EngineChannel> engineAtConfiguredSocket() {
    return std::make_unique<LocalSocketEngineChannel>(AppConfig::current().engineSocket);
}

// Depth first, a parent before its children; a null root gives an empty list, which find() turns
// into null.
QList<QQuickItem*> findAll(QQuickItem* root, const QString& objectName) {
    QList<QQuickItem*> found;
    if (!root)
        return found;
    if (root->objectName() == objectName)
        found << root;
    for (QQuickItem* child : root->childItems())
        found << findAll(child, objectName);
    return found;
}

QQuickItem* find(QQuickItem* root, const QString& objectName) {
    const QList<QQuickItem*> all = findAll(root, objectName);
    return all.isEmpty() ? nullptr : all.first();
}

QRectF sceneRect(QQuickItem* item) {
    // Only the corner is mapped, so the size is right only for items that are not scaled or
    // rotated.
    return QRectF(item->mapToScene(QPointF(0, 0)), item->size());
}

QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QColor colorOf(QQuickItem* item) {
    return item ? item->property("color").value<QColor>() : QColor();
}

QColor brightestIn(const QImage& image, const QRect& area) {
    // Black is the floor: an empty area gives black, and of equally bright pixels the first one
    // stays.
    QColor brightest(Qt::black);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.red() + pixel.green() + pixel.blue() >
                brightest.red() + brightest.green() + brightest.blue())
                brightest = pixel;
        }
    return brightest;
}

namespace {
// A border is an object of its own behind the rectangle's property, so its colour and width are
// read in a second step.
QObject* borderOf(QQuickItem* rectangle) {
    return rectangle ? rectangle->property("border").value<QObject*>() : nullptr;
}
} // namespace

QColor borderColorOf(QQuickItem* rectangle) {
    QObject* border = borderOf(rectangle);
    return border ? border->property("color").value<QColor>() : QColor();
}

double borderWidthOf(QQuickItem* rectangle) {
    QObject* border = borderOf(rectangle);
    return border ? border->property("width").toDouble() : -1;
}

} // namespace test_support
