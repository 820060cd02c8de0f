#pragma once

#include "platform/engine_channel.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Every test process runs with Qt's test-mode standard paths under a fresh temporary HOME, so that no
// test ever touches the real home folder, and with the client's QML module linked in.
namespace test_support {

// Called by each test's main (see VELMO_TEST_MAIN) before the application object exists.
void prepareProcess();

// The temporary home of this test process.
QString homeDir();

// The channel the shipped client opens: to the engine socket of the AppConfig in effect now.
std::unique_ptr<EngineChannel> engineAtConfiguredSocket();

// Items under root (root included) with this objectName, in tree order; find() gives the first.
QList<QQuickItem*> findAll(QQuickItem* root, const QString& objectName);
QQuickItem* find(QQuickItem* root, const QString& objectName);

// Where an item lies in its window, and the point a person would click on it.
QRectF sceneRect(QQuickItem* item);
QPoint centreOf(QQuickItem* item);
// The colour an item is drawn in: its "color" property (invalid for no item).
QColor colorOf(QQuickItem* item);
// The colour and the width of a Rectangle's border (invalid, -1 when it has none).
QColor borderColorOf(QQuickItem* rectangle);
double borderWidthOf(QQuickItem* rectangle);
// The brightest pixel of an area, by the sum of its channels: where a letter or a tinted shape covers its
// pixel fully, or most.
QColor brightestIn(const QImage& image, const QRect& area);

} // namespace test_support

// QTEST_MAIN with the isolation above.
#define VELMO_TEST_MAIN(TestClass, AppClass)                                                                 \
    int main(int argc, char** argv) {                                                                        \
        test_support::prepareProcess();                                                                      \
        AppClass app(argc, argv);                                                                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
