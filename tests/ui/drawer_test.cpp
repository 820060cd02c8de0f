/*
 * Drives the main page's drawer in a real QML window with synthetic mouse input and checks its
 * geometry, colours, row actions and ways of closing. One engine and one window are built before
 * the first test and shared by all of them, so init and cleanup bring the drawer, the dialogs, the
 * click counter and the URL record back to a known state around each test. Clicks go through scene
 * coordinates, so they also prove which layer receives them: pageClicks rises only when the page
 * beneath was hit. Outside effects are caught locally, with links going to a recording opener and
 * the update request to a canned server.
 */
#include "binding/registry.h"
#include "canned_api_server.h"
#include "http/http.h"
#include "platform/qt_window_control.h"
#include "platform/url_opener.h"
#include "services/device_service.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/commons_qml.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_store.h"
#include "utils/version_checker_util_qml.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

using namespace std::chrono_literals;

namespace {

using test_support::colorOf;
using test_support::sceneRect;

// The main page's arrangement: the caption bar opens the drawer, which lies over the page; dialogs,
// the loading indicator and toasts lie over everything.
const QByteArray kWindowQml = R"QML(
import QtQuick
import VelmoProxy

Window {
    property int pageClicks: 0

    width: 1280
    height: 900
    color: "#010102"
    visible: true

    Item {
        objectName: "page"
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
            onClicked: pageClicks++
        }

        MainCaptionBar {
            width: parent.width
            onMenuPressed: drawer.open()
        }

        MainDrawer {
            id: drawer
        }
    }

    OverlayLayer {
        anchors.fill: parent
        z: 1
    }
}
)QML";

// The order matters: opensFromTheMenuButton compares this list with the labels found in the panel
// and then uses the same positions as indexes into the row rectangles.
const QStringList kItems = {
    "Online Customer Service", "FAQ",         "Current Version", "Check For Updates", "Privacy Policy",
    "Service Agreement",       "Network Lock"};

using test_support::find;
using test_support::findAll;

// The whole row ("drawer...Item") that shows `text`.
QQuickItem* itemWithText(QQuickItem* root, const QString& text) {
    // Searches by the visible text and then climbs to the enclosing row, because the rows are told
    // apart here only by their label. Returns nullptr when no label matches or no ancestor carries
    // a row name.
    for (QQuickItem* label : findAll(root, "drawerMenuItemText")) {
        if (label->property("text").toString() != text)
            continue;
        // The climb starts at the label itself, which does not match: its name begins with
        // "drawer" but ends with "Text", not "Item".
        for (QQuickItem* row = label; row; row = row->parentItem())
            if (row->objectName().startsWith("drawer") && row->objectName().endsWith("Item"))
                return row;
    }
    return nullptr;
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around each test function and each data
// row, and cleanupTestCase at the end. Tests may therefore assume a closed drawer, no open dialog
// and an empty URL record when they begin.
class DrawerTest : public QObject {
    Q_OBJECT

    CannedApiServer _api;
    // Declared before the window so that, even without cleanupTestCase, the window is destroyed
    // first and the engine after it.
    std::unique_ptr<QQmlEngine> _engine;
    // The screens' opener: each test starts with an empty record (init).
    RecordingUrlOpener opener_;
    std::unique_ptr<QQuickWindow> _window;
    // Filled by the engine's warnings handler in initTestCase and required to be empty in cleanup,
    // so a QML warning fails the test during which it appeared.
    QStringList _warnings;
    QString _screenshots;

    QQuickItem* root() const { return _window->contentItem(); }
    QQuickItem* drawer() const { return find(root(), "mainDrawer"); }
    // Looked up afresh on each call, since the panel exists only while the drawer is shown; null
    // means it is not there. Keep no pointer to it across a close.
    QQuickItem* panel() const { return find(root(), "mainDrawerPanel"); }
    bool isOpened() const { return drawer()->property("opened").toBool(); }

    // Aims at the item's centre in window coordinates, so whatever lies on top at that point gets
    // the click, not necessarily the item passed in.
    void click(QQuickItem* item) { click(sceneRect(item).center()); }
    void click(QPointF at) { QTest::mouseClick(_window.get(), Qt::LeftButton, {}, at.toPoint()); }
    void moveTo(QPointF point) { QTest::mouseMove(_window.get(), point.toPoint()); }

    // Opens the drawer as a person does and waits until it has slid in.
    void openDrawer() {
        click(find(root(), "captionMenuButton"));
        QVERIFY(isOpened());
        QTRY_VERIFY(panel());
        // The panel is 413 wide and rests against the right edge of the 1280 window, so its left
        // edge stops at 867. Waiting for that value matters because rows clicked during the slide
        // would still be moving.
        QTRY_COMPARE(sceneRect(panel()).left(), 1280.0 - 413);
    }

    // The opened flag must already be false on entry, while the item stays visible until the
    // closing has finished. Only then is the panel expected to be gone.
    void waitUntilClosed() {
        QVERIFY(!isOpened());
        QTRY_VERIFY(!drawer()->isVisible());
        QVERIFY(!panel());
    }

private Q_SLOTS:
    // The services are registered and the API client configured before the QML is created, so that
    // they are in place when the window's components come to use them.
    void initTestCase() {
        Registry::global().put<CommonsQml>(new CommonsQml(opener_, nullptr), true);
        Registry::global().put<VersionCheckerUtilQml>(new VersionCheckerUtilQml(opener_, nullptr), true);
        QVERIFY(_api.listen());
        QCoro::waitFor(SettingsStore::global().open(QStringLiteral("VelmoProxy")));
        QCoro::waitFor(Registry::global().putAsync<DeviceService>(
            [] {
                // The version given here is what later tests see: "1.2.0+7" appears in the badge
                // as "V1.2.0", without the part after the plus sign.
                return (new DeviceService(nullptr, DeviceFacts{true, QStringLiteral("1.2.0+7")}))->init();
            },
            true));
        ApiClientOptions options;
        options.baseUrl = _api.baseUrl();
        // A callable rather than a value, so the device service is asked for its identity when the
        // client calls it, not at configuration time.
        options.identity = [] { return DeviceService::to()->apiIdentity(); };
        options.connectTimeout = 2s;
        options.receiveTimeout = 2s;
        configureApiClient(options);
        Registry::global().put<WindowControl>(new QtWindowControl, true);

        const QString assets = QDir(QCoreApplication::applicationDirPath()).filePath("images/");
        _engine = std::make_unique<QQmlEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        _engine->setOutputWarningsToStandardError(false);
        // The path is captured by value because the handler outlives this function. A warning is
        // kept only if its text lacks the artwork path and it does not come from Toast.qml.
        connect(_engine.get(), &QQmlEngine::warnings, this, [this, assets](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                // The artwork is not copied beside the test; what is under test works without it.
                if (!warning.description().contains(assets) &&
                    !warning.url().fileName().startsWith(QLatin1String("Toast.qml")))
                    _warnings << warning.toString();
        });
        QQmlComponent component(_engine.get());
        // The QML comes from memory, so this URL serves as its base address and as the file name
        // in error messages.
        component.setData(kWindowQml, QUrl::fromLocalFile(test_support::homeDir() + "/Drawer.qml"));
        _window.reset(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(_window, qPrintable(component.errorString()));
        // Input and screenshots need a window that is really on screen, so nothing continues
        // before it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _screenshots = QDir(QCoreApplication::applicationDirPath()).filePath("screenshots/drawer");
        QDir().mkpath(_screenshots);
    }

    void cleanupTestCase() {
        // The window was created by the engine and goes first; the registry is emptied last, once
        // no QML is left that could use its services.
        _window.reset();
        _engine.reset();
        Registry::global().clear();
    }

    void init() {
        opener_.opened.clear();
        opener_.succeeds = true;
        _window->setProperty("pageClicks", 0);
        // Parks the pointer over the page, left of the panel's edge at 867, so no row starts out
        // hovered from the previous test.
        moveTo(QPointF(300, 600));
    }

    void cleanup() {
        // Dialogs lie above the drawer, so they are closed first. The list of open dialogs empties
        // before their items have necessarily left the scene, hence the wait that follows.
        while (!DialogUtil::instance()->openDialogs().isEmpty())
            DialogUtil::closeTopmost();
        QTRY_VERIFY(findAll(root(), "modalDialog").isEmpty());
        if (isOpened())
            QMetaObject::invokeMethod(drawer(), "close");
        QTRY_VERIFY(!drawer()->isVisible());
        QVERIFY2(_warnings.isEmpty(), qPrintable(_warnings.join("\n")));
        _warnings.clear();
    }

    void closedDrawerIsNotThere() {
        QVERIFY(!isOpened());
        QVERIFY(!drawer()->isVisible());
        QVERIFY(!panel());
        // The same point is covered by the dimming when the drawer is open; here the click has to
        // reach the page.
        click(QPointF(300, 600));
        QCOMPARE(_window->property("pageClicks").toInt(), 1);
    }

    void opensFromTheMenuButton() {
        openDrawer();
        QQuickItem* shown = panel();
        QCOMPARE(sceneRect(shown), QRectF(1280 - 413, 0, 413, 900));
        QCOMPARE(colorOf(shown), QColor("#171717"));
        QQuickItem* dimming = find(drawer(), "mainDrawerDimming");
        QCOMPARE(sceneRect(dimming), QRectF(0, 0, 1280, 900));
        QCOMPARE(colorOf(dimming), QColor::fromRgb(0, 0, 0, 127));
        // The dimming fades in separately from the panel's slide, so full opacity is awaited
        // rather than read once.
        QTRY_COMPARE(dimming->opacity(), 1.0);

        // The header: logo, the name in its gradient and the close button, over a bottom line.
        QQuickItem* appBar = find(shown, "mainDrawerAppBar");
        QCOMPARE(sceneRect(appBar), QRectF(867, 0, 413, 80));
        QQuickItem* title = find(shown, "mainDrawerTitle");
        QCOMPARE(title->property("text").toString(), QString("VelmoProxy Manager"));
        QCOMPARE(title->property("pixelSize").toInt(), 16);
        QCOMPARE(title->height(), 24.0);
        QCOMPARE(sceneRect(title).left(), 867.0 + 24 + 32 + 8);
        QQuickItem* closeButton = find(shown, "mainDrawerCloseButton");
        QCOMPARE(sceneRect(closeButton).size(), QSizeF(16, 16));
        QCOMPARE(sceneRect(closeButton).right(), 1280.0 - 24);

        // The rows, in order, 52 high, in three panes 24 in from the panel's sides.
        QStringList texts;
        for (QQuickItem* label : findAll(shown, "drawerMenuItemText"))
            texts << label->property("text").toString();
        QCOMPARE(texts, kItems);
        QList<QRectF> rows;
        for (const QString& text : kItems) {
            QQuickItem* row = itemWithText(shown, text);
            QVERIFY2(row, qPrintable(text));
            rows << sceneRect(row);
            QCOMPARE(rows.last().height(), 52.0);
            QCOMPARE(rows.last().left(), 867.0 + 24);
            QCOMPARE(rows.last().width(), 413.0 - 48);
        }
        // Worked through from the top: row 0 spans 104 to 156 and row 1 156 to 208; after a gap of
        // 20, row 2 spans 228 to 280. The divider takes 280 to 281, and 8 more pixels put row 3 at
        // 289. Rows 4 and 5 follow directly, ending at 445, and the last pane starts at 465.
        QCOMPARE(rows[0].top(), 80.0 + 24);
        QCOMPARE(rows[1].top(), rows[0].bottom());
        QCOMPARE(rows[2].top(), rows[1].bottom() + 20);
        QQuickItem* divider = find(shown, "drawerDivider");
        QCOMPARE(sceneRect(divider), QRectF(rows[2].left(), rows[2].bottom(), rows[2].width(), 1));
        QCOMPARE(colorOf(divider), QColor("#4A4750"));
        QCOMPARE(rows[3].top(), rows[2].bottom() + 1 + 8);
        QCOMPARE(rows[4].top(), rows[3].bottom());
        QCOMPARE(rows[5].top(), rows[4].bottom());
        // The network lock page's entry in a pane of its own below.
        QCOMPARE(rows[6].top(), rows[5].bottom() + 20);

        // "Current Version" in light grey with the badge; the others white.
        for (QQuickItem* label : findAll(shown, "drawerMenuItemText")) {
            const bool isVersion = label->property("text").toString() == "Current Version";
            QCOMPARE(colorOf(label), QColor(isVersion ? "#CCCCCC" : "#FFFFFF"));
            QCOMPARE(label->property("font").value<QFont>().pixelSize(), 14);
        }
        QQuickItem* badge = find(itemWithText(shown, "Current Version"), "drawerVersionBadge");
        QVERIFY(badge->isVisible());
        // The version row shows its badge in place of the trailing element; the loop below checks
        // that no other row shows a badge.
        QVERIFY(!find(itemWithText(shown, "Current Version"), "drawerMenuItemTrailing")->isVisible());
        for (const QString& text : kItems)
            if (text != "Current Version")
                QVERIFY(!find(itemWithText(shown, text), "drawerVersionBadge")->isVisible());
        QCOMPARE(badge->size(), QSizeF(50, 20));
        QCOMPARE(colorOf(badge), QColor("#9540FF"));
        QCOMPARE(badge->property("radius").toDouble(), 10.0);
        QQuickItem* badgeText = find(badge, "drawerVersionBadgeText");
        QCOMPARE(badgeText->property("text").toString(), QString("V1.2.0"));
        QCOMPARE(sceneRect(badgeText).center(), sceneRect(badge).center());
        QCOMPARE(badgeText->property("font").value<QFont>().weight(), QFont::Medium);
        _window->grabWindow().save(_screenshots + "/drawer_open.png");
    }

    void currentVersionIsInert() {
        openDrawer();
        RecordingUrlOpener& opener = opener_;
        QQuickItem* version = itemWithText(panel(), "Current Version");
        QQuickItem* fill = find(version, "drawerMenuItemFill");
        // Two moves, 2 pixels apart, make sure the pointer really travels within the row before
        // its fill is read as fully transparent.
        moveTo(sceneRect(version).center() + QPointF(2, 0));
        moveTo(sceneRect(version).center());
        QCOMPARE(colorOf(fill).alpha(), 0);
        click(version);
        // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
        // delayed effect time to show up before the checks.
        QTest::qWait(100);
        QVERIFY(isOpened());
        QVERIFY(opener.opened.isEmpty());
        QVERIFY(DialogUtil::instance()->openDialogs().isEmpty());
        QCOMPARE(_window->property("pageClicks").toInt(), 0);

        // A row with an action does show the pointer over it.
        QQuickItem* faq = itemWithText(panel(), "FAQ");
        moveTo(sceneRect(faq).center());
        QCOMPARE(colorOf(find(faq, "drawerMenuItemFill")), QColor("#4A4750"));
    }

    void checkForUpdatesAnswersOverTheOpenDrawer() {
        openDrawer();
        // The answer is queued before the click that sends the request. Its version equals the
        // running 1.2.0, which leads to the "already the latest" message.
        _api.answerData(
            QJsonObject{{"id", 3}, {"version", "1.2.0"}, {"address", "https://dl.example/x.exe"}});
        click(itemWithText(panel(), "Check For Updates"));
        QQuickItem* dialog = nullptr;
        // The dialog is looked up again on each retry and accepted only when fully opaque, so the
        // later click and the screenshot meet its final state.
        QTRY_VERIFY((dialog = find(root(), "modalDialog")) && dialog->opacity() == 1.0);
        QCOMPARE(find(dialog, "confirmMessage")->property("text").toString(),
                 QString("This is already the latest version."));
        QVERIFY(isOpened());
        QCOMPARE(_api.requests.size(), 1);
        _window->grabWindow().save(_screenshots + "/drawer_with_update_answer.png");

        // The dialog is the one on top: its button takes the click.
        click(find(dialog, "dialogConfirmButton"));
        QTRY_VERIFY(findAll(root(), "modalDialog").isEmpty());
        QVERIFY(isOpened());
        QVERIFY(panel()->isVisible());
        // The server is shared by the whole run, so its record is emptied to keep the request
        // count above exact.
        _api.requests.clear();
    }

    void linksOpenTheirPageAndClose_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("page");
        QTest::newRow("Online Customer Service") << "Online Customer Service"
                                                 << "/en?openChat=1";
        QTest::newRow("FAQ") << "FAQ"
                             << "/en/faq-category/Client-Tutorial";
        QTest::newRow("Privacy Policy") << "Privacy Policy"
                                        << "/en/privacy";
        QTest::newRow("Service Agreement") << "Service Agreement"
                                           << "/en/services";
    }

    void linksOpenTheirPageAndClose() {
        QFETCH(QString, item);
        QFETCH(QString, page);
        openDrawer();
        RecordingUrlOpener& opener = opener_;
        click(itemWithText(panel(), item));
        // Comparing the whole list also proves that exactly one page was opened. The expected
        // address is the configured website base with the row's path appended, so it follows the
        // active configuration.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(AppConfig::current().websiteBaseUrl.toString() + page)});
        waitUntilClosed();
        QCOMPARE(_window->property("pageClicks").toInt(), 0);
    }

    void closeButtonCloses() {
        openDrawer();
        click(find(panel(), "mainDrawerCloseButton"));
        waitUntilClosed();
    }

    void clickOnTheDimmedPageCloses() {
        openDrawer();
        click(QPointF(300, 600));
        waitUntilClosed();
        // The click closed the drawer and reached nothing beneath.
        QCOMPARE(_window->property("pageClicks").toInt(), 0);
        // The same click now counts, which shows that the zero above was due to the drawer taking
        // the click and not to a point that misses the page.
        click(QPointF(300, 600));
        QCOMPARE(_window->property("pageClicks").toInt(), 1);
    }

    void builtAnewOnEveryOpening() {
        openDrawer();
        // A QPointer turns null when its object is destroyed, so the later wait proves that the
        // panel was deleted and not merely hidden.
        QPointer<QQuickItem> first = panel();
        QMetaObject::invokeMethod(drawer(), "close");
        waitUntilClosed();
        QTRY_VERIFY(!first);
        openDrawer();
        QVERIFY(panel());
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
VELMO_TEST_MAIN(DrawerTest, QGuiApplication)
#include "drawer_test.moc"
