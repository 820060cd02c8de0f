#include "await_task.h"
#include "main_window_fixture.h"
#include "platform/qt_window_control.h"
#include "startup.h"
#include "test_support.h"
#include "utils/dialog_util.h"
#include "velmo_application.h"

#include <QScreen>
#include <QtTest>

#include <memory>
#include <optional>

using test_support::brightestIn;

namespace {

const QSize kDesigned(1280, 900);

// The window the start-up gives each display this test runs on; a bare X server's work area is the
// whole screen, and the window has no frame.
const QList<std::pair<QSize, QSize>> kWindowOnScreen = {
    {QSize(1366, 768), QSize(1092, 768)},
    {QSize(1280, 720), QSize(1024, 720)},
    {QSize(1920, 1080), kDesigned},
};

// An item's place as the window draws it, after the layout's scale.
QRectF shownRect(QQuickItem* item) {
    return item->mapRectToScene(QRectF(QPointF(0, 0), item->size()));
}


} // namespace

// The client's real window, prepared by the start-up on displays smaller and larger than its layout: it
// fits the display's work area, scaled down whole, and what a person clicks is where it is drawn.
class SmallScreenTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;
    std::unique_ptr<QtWindowControl> _control;
    QString _screenshots;

    QQuickWindow* window() const { return _f.window(); }

    // The window this display should get; the test fails on a display it has no answer for.
    std::optional<QSize> expectedWindow() const {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        for (const auto& [display, window] : kWindowOnScreen)
            if (display == screen)
                return window;
        return std::nullopt;
    }

    qreal expectedScale() const {
        const QSize window = *expectedWindow();
        return std::min(
            {1.0, qreal(window.width()) / kDesigned.width(), qreal(window.height()) / kDesigned.height()});
    }

private Q_SLOTS:
    void initTestCase() {
        MainWindowFixture::prepareProcess();
        QVERIFY2(expectedWindow(), qPrintable(QStringLiteral("no expected window for a %1x%2 display")
                                                  .arg(QGuiApplication::primaryScreen()->size().width())
                                                  .arg(QGuiApplication::primaryScreen()->size().height())));
        const QSize screen = QGuiApplication::primaryScreen()->size();
        _screenshots = QDir(QCoreApplication::applicationDirPath())
                           .filePath(QStringLiteral("screenshots/small_screen_%1x%2")
                                         .arg(screen.width())
                                         .arg(screen.height()));
        QDir().mkpath(_screenshots);
    }

    // The window as the start-up prepares it, on the main page.
    void init() {
        QVERIFY(_f.startForTest());
        _f.registerDevice();
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
        _control = std::make_unique<QtWindowControl>();
        _control->attach(window());
        QCoro::waitFor(Startup::prepareWindow(_control.get()));
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_COMPARE(window()->size(), *expectedWindow());
        _f.waitForFrame();
        _f.moveAway();
    }

    void cleanup() {
        _control.reset();
        _f.stopForTest();
    }

    void fitting_data() {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("full HD") << QSize(1920, 1080) << kDesigned;
        QTest::newRow("full HD less a task bar") << QSize(1920, 1040) << kDesigned;
        QTest::newRow("exact fit") << kDesigned << kDesigned;
        // Never larger than designed, however much room there is.
        QTest::newRow("4K") << QSize(3840, 2160) << kDesigned;
        QTest::newRow("laptop") << QSize(1366, 768) << QSize(1092, 768);
        QTest::newRow("laptop less a panel") << QSize(1366, 740) << QSize(1052, 740);
        QTest::newRow("720p") << QSize(1280, 720) << QSize(1024, 720);
        // 1920 x 1080 at 150 %: 1280 x 720 logical pixels, less a task bar.
        QTest::newRow("full HD at 150 %, task bar") << QSize(1280, 680) << QSize(967, 680);
        QTest::newRow("narrow only") << QSize(1024, 1200) << QSize(1024, 720);
        QTest::newRow("one pixel short") << QSize(1280, 899) << QSize(1278, 899);
        QTest::newRow("no area known") << QSize() << kDesigned;
    }

    // The largest size of the layout's proportions that the work area holds.
    void fitting() {
        QFETCH(QSize, area);
        QFETCH(QSize, fitted);
        QCOMPARE(fittedSize(kDesigned, area), fitted);
    }

    // On every display the whole window lies inside the work area, centred, not resizable; the layout
    // inside keeps its designed size and is drawn scaled to the window.
    void windowFitsTheWorkArea() {
        const QSize expected = *expectedWindow();
        const QRect area = window()->screen()->availableGeometry();
        QCOMPARE(window()->size(), expected);
        QCOMPARE(window()->minimumSize(), expected);
        QCOMPARE(window()->maximumSize(), expected);
        QTRY_COMPARE(window()->frameGeometry(), QRect(centredTopLeft(area, expected), expected));
        QVERIFY(area.contains(window()->frameGeometry()));

        QQuickItem* page = _f.currentPage();
        QVERIFY(page);
        QCOMPARE(page->width(), qreal(kDesigned.width()));
        QVERIFY2(qAbs(page->height() - kDesigned.height()) < 1, qPrintable(QString::number(page->height())));
        const QRectF shownPage = shownRect(page);
        QCOMPARE(shownPage.topLeft(), QPointF(0, 0));
        QVERIFY(qAbs(shownPage.width() - expected.width()) < 0.5);
        QVERIFY(qAbs(shownPage.height() - expected.height()) < 0.5);

        // The corners of the layout are on screen: the close button at the top right, the importer at
        // the bottom left, each at its designed size times the scale.
        const qreal scale = expectedScale();
        for (const QString& name :
             {QStringLiteral("captionCloseButton"), QStringLiteral("lineImportButton")}) {
            QQuickItem* item = _f.findShown(name);
            QVERIFY2(item, qPrintable(name));
            const QRectF shown = shownRect(item);
            QVERIFY2(QRectF(QPointF(0, 0), QSizeF(expected)).contains(shown), qPrintable(name));
            QVERIFY2(qAbs(shown.width() - item->width() * scale) < 0.01, qPrintable(name));
        }
        // The bottom-left corner shows the importer's box, as on a large screen. Under load the renderer
        // may still hold a frame of the size before the fit: the picture is taken once it has caught up.
        QTRY_COMPARE(window()->grabWindow().size(), expected * window()->devicePixelRatio());
        const QImage shown = window()->grabWindow();
        QCOMPARE(shown.pixelColor(2, shown.height() - 3), QColor("#2C2A2E"));
        shown.save(_screenshots + QStringLiteral("/main_page.png"));
    }

    // Text drawn from its glyphs at the smaller size stays sharp: a white heading still has fully white
    // pixels, which a shrunken bitmap of it would have lost.
    void textStaysCrisp() {
        const QImage shown = window()->grabWindow();
        for (const QString& name : {QStringLiteral("statusTitleRow"), QStringLiteral("captionProductName")}) {
            QQuickItem* item = _f.findShown(name);
            QVERIFY2(item, qPrintable(name));
            const QColor brightest = brightestIn(shown, shownRect(item).toAlignedRect() & shown.rect());
            QVERIFY2(brightest.red() >= 245 && brightest.green() >= 245 && brightest.blue() >= 245,
                     qPrintable(name + QStringLiteral(": ") + brightest.name()));
        }
    }

    // A click lands on the scaled button a person sees: the menu button opens the drawer, which slides
    // in at the window's right edge, and its close button closes it.
    void clicksLandWhereDrawn() {
        QQuickItem* menu = _f.findShown(QStringLiteral("captionMenuButton"));
        QVERIFY(menu);
        QQuickItem* drawer = _f.find(QStringLiteral("mainDrawer"));
        QVERIFY(drawer && !drawer->property("isOpen").toBool());

        _f.click(menu);
        QTRY_VERIFY(drawer->property("isOpen").toBool());
        QQuickItem* panel = _f.waitForShown(QStringLiteral("mainDrawerPanel"));
        QVERIFY(panel);
        QTRY_COMPARE(shownRect(panel).right(), qreal(window()->width()));
        QVERIFY(qAbs(shownRect(panel).width() - 413 * expectedScale()) < 0.01);
        window()->grabWindow().save(_screenshots + QStringLiteral("/drawer.png"));

        _f.click(_f.findShown(QStringLiteral("mainDrawerCloseButton")));
        QTRY_VERIFY(!drawer->property("isOpen").toBool());
        QTRY_VERIFY(!_f.isShown(QStringLiteral("mainDrawerPanel")));
    }

    // What lies over the pages scales with them: a tooltip opens over its anchor at the layout's scale,
    // and a dialog stands in the middle of the window at its designed width times the scale, its buttons
    // taking the clicks where they are drawn.
    void overlaysScaleWithThePage() {
        const qreal scale = expectedScale();
        QQuickItem* tooltip = _f.findShown(QStringLiteral("statusExplainTooltip"));
        QVERIFY(tooltip);
        _f.moveOver(tooltip);
        QQuickItem* bubble = _f.waitForShown(QStringLiteral("infoTooltipBubble"));
        QVERIFY(bubble);
        QQuickItem* arrow = _f.findShown(QStringLiteral("infoTooltipArrow"));
        const QRectF anchor = shownRect(tooltip);
        QTRY_VERIFY(qAbs(shownRect(arrow).bottom() - anchor.top()) < 0.5);
        QVERIFY(qAbs(shownRect(bubble).bottom() - shownRect(arrow).top()) < 0.5);
        QVERIFY(qAbs(shownRect(bubble).center().x() - anchor.center().x()) < 0.5);
        QVERIFY(qAbs(shownRect(bubble).height() - bubble->height() * scale) < 0.01);
        QVERIFY(QRectF(QPointF(0, 0), QSizeF(window()->size())).contains(shownRect(bubble)));
        window()->grabWindow().save(_screenshots + QStringLiteral("/tooltip.png"));
        _f.moveAway();
        QTRY_VERIFY(!_f.isShown(QStringLiteral("infoTooltipBubble")));

        auto answer = DialogUtil::showConfirmDialog(QStringLiteral("Scaled"));
        QQuickItem* box = _f.waitForShown(QStringLiteral("dialogBox"));
        QVERIFY(box);
        QTRY_COMPARE(_f.findShown(QStringLiteral("modalDialog"))->opacity(), 1.0);
        const QRectF shownBox = shownRect(box);
        QVERIFY(qAbs(shownBox.width() - 300 * scale) < 0.01);
        QVERIFY(qAbs(shownBox.center().x() - window()->width() / 2.0) < 1);
        QVERIFY(qAbs(shownBox.center().y() - window()->height() / 2.0) < 1);
        window()->grabWindow().save(_screenshots + QStringLiteral("/dialog.png"));
        _f.clickShown(QStringLiteral("dialogConfirmButton"));
        QTRY_VERIFY(DialogUtil::instance()->openDialogs().isEmpty());
        QVERIFY(awaitTask(std::move(answer)).isNull());
    }
};

VELMO_TEST_MAIN(SmallScreenTest, VelmoApplication)

#include "small_screen_test.moc"
