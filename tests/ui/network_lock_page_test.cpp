#include "main_window_fixture.h"
#include "pages/widgets/app_bar_back_option.h"
#include "platform/url_opener.h"
#include "routes/router.h"
#include "test_support.h"
#include "velmo_application.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

namespace {

using test_support::sceneRect;

} // namespace

class NetworkLockPageTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    Router* router() const {
        QQmlEngine* engine = qmlEngine(_f.window());
        return engine->singletonInstance<Router*>(qmlTypeId("VelmoProxy", 1, 0, "Router"));
    }

    // Opens "/networkLock" by its name, as nothing in the client does, and waits until it lies still.
    QQuickItem* openPage() {
        if (!router()->push(QStringLiteral("/networkLock")))
            return nullptr;
        QQuickItem* stack = _f.find(QStringLiteral("routeStack"));
        if (!QTest::qWaitFor([stack] { return !stack->property("busy").toBool(); }, 2000))
            return nullptr;
        return _f.currentPage();
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() { _f.startForTest(); }

    void cleanup() { _f.stopForTest(); }

    void pageShowsTheGuidance() {
        QQuickItem* page = openPage();
        QVERIFY(page);
        QCOMPARE(page->objectName(), QStringLiteral("networkLockPage"));

        QQuickItem* bar = _f.findShown(QStringLiteral("commonAppBar"));
        QVERIFY(bar);
        QCOMPARE(sceneRect(bar), QRectF(0, 0, 1280, 70));
        QCOMPARE(colorOf(bar), QColor("#020204"));
        QCOMPARE(_f.textOf(QStringLiteral("appBarTitle")), QStringLiteral("Network Lock"));
        QCOMPARE(centreOf(_f.findShown(QStringLiteral("appBarTitle"))).x(), 640);
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("appBarBackButton"))).topLeft(), QPointF(0, 7));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("appBarCloseButton"))).right(), 1280.0);

        QQuickItem* card = _f.findShown(QStringLiteral("networkLockCard"));
        QCOMPARE(sceneRect(card), QRectF(20, 70 + 20, 1240, 200));
        QCOMPARE(colorOf(card), QColor("#171717"));
        QCOMPARE(_f.textOf(QStringLiteral("networkLockInstructions")),
                 QStringLiteral(
                     "1. Go to the \"VPN Settings\" page\n\n2. Enable the \"Always On VPN\" and \"Block "
                     "All Connections Without VPN\" options"));
        QQuickItem* button = _f.findShown(QStringLiteral("vpnSettingButton"));
        QCOMPARE(sceneRect(button), QRectF(40, 70 + 20 + 200 - 20 - 40, 100, 40));
        QCOMPARE(_f.textOf(QStringLiteral("confirmButtonLabel")), QStringLiteral("VPN Setting"));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("networkLockNotice"))).top(), 70 + 20 + 200 + 24.0);
        QCOMPARE(_f.textOf(QStringLiteral("networkLockNoticeText")),
                 QStringLiteral(
                     "If either option is missing, it means this feature is unavailable on your device. "
                     "Once enabled, it will block local traffic if the connection is lost to ensure "
                     "data security."));
        _f.saveScreenshot(QStringLiteral("network-lock"));

        // On the desktop there are no VPN settings to open: the page stays as it is, without a word.
        RecordingUrlOpener& opener = _f.platform.urlOpener;
        _f.click(button);
        QCOMPARE(_f.currentPage(), page);
        QCOMPARE(router()->currentRoute(), QStringLiteral("/networkLock"));
        QCOMPARE(_f.shownToast(), QString());
        QVERIFY(opener.opened.isEmpty());
    }

    void barControlsCloseThePage_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<AppBarBackOption>("result");
        QTest::newRow("back arrow") << "appBarBackButton" << AppBarBackOption::back;
        QTest::newRow("close cross") << "appBarCloseButton" << AppBarBackOption::close;
    }

    void barControlsCloseThePage() {
        QFETCH(QString, control);
        QFETCH(AppBarBackOption, result);
        QVERIFY(openPage());
        QSignalSpy left(router(), &Router::left);

        _f.click(_f.findShown(control));

        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().at(0).toString(), QStringLiteral("/networkLock"));
        QCOMPARE(left.first().at(1).value<AppBarBackOption>(), result);
        QTRY_COMPARE(_f.currentPage()->objectName(), QStringLiteral("mainPage"));
        QCOMPARE(router()->currentRoute(), QStringLiteral("/main"));
        QVERIFY(_f.isShown(QStringLiteral("mainConsole")));
    }

    void longTitleIsCutInTheMiddle() {
        QVERIFY(openPage());
        QQuickItem* bar = _f.findShown(QStringLiteral("commonAppBar"));
        bar->setProperty("title",
                         QStringLiteral("Network Lock and every other setting that keeps traffic inside"));
        QQuickItem* title = _f.findShown(QStringLiteral("appBarTitle"));
        QCOMPARE(title->width(), 263.0);
        QVERIFY(title->property("truncated").toBool());
        QCOMPARE(title->property("lineCount").toInt(), 1);
        QCOMPARE(centreOf(title).x(), 640);
    }
};

VELMO_TEST_MAIN(NetworkLockPageTest, VelmoApplication)
#include "network_lock_page_test.moc"
