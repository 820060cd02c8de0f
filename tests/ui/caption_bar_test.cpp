/*
 * Puts two caption bars into one window, drives them with synthetic mouse events and checks their
 * layout, colours, painted pixels and what each press leads to. The window, engine, opener and
 * window control are made once and shared, so a test that hides, minimises or maximises the window
 * has to bring it back. Effects are read from records: the opener's list, the window's
 * menuPresses, the control's drags and the window states. QML warnings are gathered on the side
 * and fail the test after which cleanup finds them.
 */
#include "binding/registry.h"
#include "platform/qt_system_tray.h"
#include "platform/qt_window_control.h"
#include "platform/url_opener.h"
#include "startup.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/commons_qml.h"
#include "utils/version_checker_util_qml.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleHints>
#include <QSystemTrayIcon>

#include <memory>

using test_support::brightestIn;

namespace {

using test_support::colorOf;
using test_support::sceneRect;

// The main content's bar on top, the unavailable-region panel's below it.
const QByteArray kWindowQml = R"QML(
import QtQuick
import VelmoProxy

Window {
    property int menuPresses: 0

    width: 1280
    height: 900
    color: "#010102"
    visible: true

    MainCaptionBar {
        objectName: "mainBar"
        width: parent.width
        onMenuPressed: menuPresses++
    }

    MainCaptionBar {
        objectName: "regionBar"
        y: 400
        width: parent.width
        showCustomButtons: false
    }
}
)QML";

// The real window control, with a record of the window drags it was asked to start (a window manager
// that carries them out is not part of the test).
class RecordingWindowControl : public QtWindowControl {
public:
    using QtWindowControl::QtWindowControl;
    // Counted before the call is passed on, so the count holds whatever the window system makes of
    // the request.
    void startDragging() override {
        ++drags;
        QtWindowControl::startDragging();
    }
    int drags = 0;
};

using test_support::find;

// Compares channel by channel and ignores alpha. With a tolerance of 24, a wanted red of 201
// accepts 177 to 225.
bool within(const QColor& shown, const QColor& wanted, int tolerance) {
    return qAbs(shown.red() - wanted.red()) <= tolerance && qAbs(shown.green() - wanted.green()) <= tolerance &&
           qAbs(shown.blue() - wanted.blue()) <= tolerance;
}

// A tray whose icon is, or is not, on a tray host.
class ShownTray : public Tray {
public:
    // The answer is fixed at construction, and the other calls do nothing, so a test controls just
    // what the close button's decision depends on.
    explicit ShownTray(bool isShown) : Tray(nullptr), _isShown(isShown) {}
    void setIcon(const QString&) override {}
    void setContextMenu(const QList<TrayMenuItem>&) override {}
    void popUpContextMenu() override {}
    bool isIconShown() const override { return _isShown; }

private:
    bool _isShown;
};

} // namespace

// Qt Test runs the slots in the order they are declared, with init before and cleanup after each
// test and each data row.
class CaptionBarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;
    // The screens' opener: each test starts with an empty record (init).
    RecordingUrlOpener opener_;
    std::unique_ptr<QQuickWindow> _window;
    // A plain pointer to the control that initTestCase puts into the registry, kept here for its
    // drag count; not to be used once cleanupTestCase has cleared the registry.
    RecordingWindowControl* _control = nullptr;
    // Filled by the engine's warnings signal, emptied by cleanup.
    QStringList _warnings;
    QString _screenshots;

    QQuickItem* root() const { return _window->contentItem(); }
    QQuickItem* mainBar() const { return find(root(), "mainBar"); }
    QQuickItem* regionBar() const { return find(root(), "regionBar"); }

    // Sent to the window and not to the item, so the event takes the normal way through the scene
    // and an item lying on top would catch it.
    void click(QQuickItem* item) {
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, sceneRect(item).center().toPoint());
    }
    void moveTo(QPointF point) { QTest::mouseMove(_window.get(), point.toPoint()); }
    // Into the item's middle from a little aside, as a pointer arrives.
    void hover(QQuickItem* item) {
        // Two positions, so that the last one is a real move even when the pointer already rested
        // on the middle.
        moveTo(sceneRect(item).center() + QPointF(2, 2));
        moveTo(sceneRect(item).center());
    }
    // Below both bars, which start at 0 and 400, and inside the window's 900.
    void moveAway() { moveTo(QPointF(640, 700)); }

    // Undoes a minimise as well as a hide. A check that fails in here only leaves this helper: the
    // calling test is marked as failed but runs on.
    void showWindowAgain() {
        _control->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCOMPARE(_window->windowStates(), Qt::WindowStates(Qt::WindowNoState));
    }

private Q_SLOTS:
    void initTestCase() {
        // Both helpers get the test's opener, so a page they open ends up in its record, and they
        // are registered before any QML is created.
        Registry::global().put<CommonsQml>(new CommonsQml(opener_, nullptr), true);
        Registry::global().put<VersionCheckerUtilQml>(new VersionCheckerUtilQml(opener_, nullptr), true);
        const QString assets = QDir(QCoreApplication::applicationDirPath()).filePath("images/");
        _engine = std::make_unique<QQmlEngine>();
        // The client's module lies under this resource path; without it the import of VelmoProxy
        // in the test's QML would not resolve.
        _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        _engine->setOutputWarningsToStandardError(false);
        // Connected before the component is created, so that warnings from loading the bars are
        // caught too.
        connect(_engine.get(), &QQmlEngine::warnings, this, [this, assets](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                // The artwork is not copied beside the test; what is under test works without it.
                if (!warning.description().contains(assets))
                    _warnings << warning.toString();
        });
        // The control gets a function and not a tray, since the tests register and remove their
        // trays long after this point.
        _control = new RecordingWindowControl(&Startup::registeredTray);
        Registry::global().put<WindowControl>(_control, true);

        QQmlComponent component(_engine.get());
        // The QML comes from memory. The URL only serves as the base for relative paths and as the
        // name in messages.
        component.setData(kWindowQml, QUrl::fromLocalFile(test_support::homeDir() + "/CaptionBar.qml"));
        // create() gives null when the QML has errors, and the cast passes that on, so the check
        // below can report the component's own message.
        _window.reset(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(_window, qPrintable(component.errorString()));
        _control->attach(_window.get());
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _screenshots = QDir(QCoreApplication::applicationDirPath()).filePath("screenshots/caption_bar");
        // Saving an image does not create missing folders.
        QDir().mkpath(_screenshots);
    }

    void cleanupTestCase() {
        // The window's objects belong to the engine's context, so they go before it. The registry
        // comes last, as both may use its objects until then.
        _window.reset();
        _engine.reset();
        Registry::global().clear();
    }

    void init() {
        opener_.opened.clear();
        opener_.succeeds = true;
        // A pointer left on a button by the test before would keep it in its hovered colours.
        moveAway();
    }

    void cleanup() {
        // Warnings raised while initTestCase loaded the window show up here after the first test.
        QVERIFY2(_warnings.isEmpty(), qPrintable(_warnings.join("\n")));
        _warnings.clear();
    }

    void layout() {
        QQuickItem* bar = mainBar();
        QCOMPARE(bar->height(), 80.0);
        QCOMPARE(colorOf(bar), QColor("#171717"));
        QQuickItem* border = find(bar, "captionBottomBorder");
        QCOMPARE(sceneRect(border), QRectF(0, 79, 1280, 1));
        QCOMPARE(colorOf(border), QColor("#2C2A2E"));

        QQuickItem* logo = find(bar, "captionLogo");
        QCOMPARE(sceneRect(logo), QRectF(24, 22, 36, 36));
        QQuickItem* name = find(bar, "captionProductName");
        QCOMPARE(name->property("text").toString(), QString("VelmoProxy Manager"));
        QCOMPARE(name->property("pixelSize").toInt(), 18);
        QCOMPARE(sceneRect(name).left(), 24.0 + 36 + 12);
        // The text's height depends on the font, so its middle may lie half a pixel beside the
        // bar's.
        QVERIFY(qAbs(sceneRect(name).center().y() - 40) <= 0.5);

        // Buy, customer service and menu 16 apart, 20 before minimise and close, 16 apart, 24 from the end.
        QList<QRectF> buttons;
        for (const char* objectName : {"captionBuyButton", "captionContactServiceButton", "captionMenuButton",
                                       "captionMinimizeButton", "captionCloseButton"}) {
            QQuickItem* button = find(bar, objectName);
            QVERIFY2(button && button->isVisible(), objectName);
            buttons << sceneRect(button);
            QCOMPARE(buttons.last().size(), QSizeF(32, 32));
            QCOMPARE(buttons.last().center().y(), 40.0);
        }
        // QRectF's right edge is left plus width, so these gaps are exact. Counted from the end,
        // close spans 1224 to 1256, minimise 1176 to 1208, menu 1124 to 1156, service 1076 to 1108
        // and buy 1028 to 1060, which is where the drag area has to stop.
        QCOMPARE(buttons[1].left() - buttons[0].right(), 16.0);
        QCOMPARE(buttons[2].left() - buttons[1].right(), 16.0);
        QCOMPARE(buttons[3].left() - buttons[2].right(), 20.0);
        QCOMPARE(buttons[4].left() - buttons[3].right(), 16.0);
        QCOMPARE(buttons[4].right(), 1280.0 - 24);

        // The drag area reaches from the left edge up to the buttons.
        QQuickItem* dragArea = find(bar, "captionDragArea");
        QCOMPARE(sceneRect(dragArea).left(), 0.0);
        QCOMPARE(sceneRect(dragArea).right(), buttons[0].left());

        // Kept for a person to look at; nothing compares it.
        _window->grabWindow().copy(0, 0, 1280, 80).save(_screenshots + "/caption_bar.png");
    }

    // find() also returns hidden items, so the three shortcut buttons still exist in this bar and
    // it is their visibility that counts.
    void regionBarShowsOnlyTheWindowButtons() {
        QQuickItem* bar = regionBar();
        for (const char* objectName :
             {"captionBuyButton", "captionContactServiceButton", "captionMenuButton"})
            QVERIFY2(!find(bar, objectName)->isVisible(), objectName);
        QQuickItem* minimise = find(bar, "captionMinimizeButton");
        QQuickItem* close = find(bar, "captionCloseButton");
        QVERIFY(minimise->isVisible() && close->isVisible());
        QCOMPARE(sceneRect(close).right(), 1280.0 - 24);
        QCOMPARE(sceneRect(close).left() - sceneRect(minimise).right(), 16.0);
        // The name stays where it is.
        QCOMPARE(sceneRect(find(bar, "captionProductName")).left(), 24.0 + 36 + 12);
        _window->grabWindow()
            .copy(0, 400, 1280, 80)
            .save(_screenshots + "/caption_bar_unavailable_region.png");
    }

    void shortcutButtonsOpenTheWebsite_data() {
        QTest::addColumn<QString>("button");
        // Path and query only; the test puts the configured website's address in front.
        QTest::addColumn<QString>("page");
        QTest::newRow("buy") << "captionBuyButton"
                             << "/en/static-residential-proxies";
        QTest::newRow("contact service") << "captionContactServiceButton"
                                         << "/en?openChat=1";
    }

    void shortcutButtonsOpenTheWebsite() {
        QFETCH(QString, button);
        QFETCH(QString, page);
        RecordingUrlOpener& opener = opener_;
        click(find(mainBar(), button));
        // Comparing the whole list also makes sure that one click opens one page, not two.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(AppConfig::current().websiteBaseUrl.toString() + page)});
        QCOMPARE(_window->property("menuPresses").toInt(), 0);
        QVERIFY(_window->isVisible());
    }

    void menuButtonRunsTheMenuAction() {
        RecordingUrlOpener& opener = opener_;
        click(find(mainBar(), "captionMenuButton"));
        QCOMPARE(_window->property("menuPresses").toInt(), 1);
        QVERIFY(opener.opened.isEmpty());
        // The counter lives in the shared window, and shortcutButtonsOpenTheWebsite expects it to
        // be zero.
        _window->setProperty("menuPresses", 0);
    }

    void shortcutButtonLooks() {
        QQuickItem* button = find(mainBar(), "captionContactServiceButton");
        QQuickItem* fill = find(button, "captionButtonFill");
        QQuickItem* icon = find(button, "captionButtonIcon");
        // Half of the button's 32, which makes the fill a circle.
        QCOMPARE(fill->property("radius").toDouble(), 16.0);
        QCOMPARE(fill->property("border").value<QObject*>()->property("width").toInt(), 1);
        QCOMPARE(fill->property("border").value<QObject*>()->property("color").value<QColor>(),
                 QColor("#4A4750"));
        // Only alpha is compared, because a fully transparent colour looks the same whatever its
        // other channels hold.
        QCOMPARE(colorOf(fill).alpha(), 0);
        QCOMPARE(colorOf(icon), QColor("#C9C8CC"));
        // Eight on each side of 32 leaves an icon of 16 by 16.
        QCOMPARE(sceneRect(icon), sceneRect(button).adjusted(8, 8, -8, -8));

        hover(button);
        // Compared without a retry, so a colour that faded in slowly would fail here.
        QCOMPARE(colorOf(fill), QColor("#2C2A2E"));
        QCOMPARE(colorOf(icon), QColor("#FFFFFF"));
        _window->grabWindow().copy(0, 0, 1280, 80).save(_screenshots + "/caption_bar_hovered.png");

        moveAway();
        QCOMPARE(colorOf(fill).alpha(), 0);
        QCOMPARE(colorOf(icon), QColor("#C9C8CC"));
    }

    // The icons' tint and the name's gradient are painted by shaders of our own: the screen, not only
    // the properties, has to show them.
    void tintAndGradientReachTheScreen() {
        QQuickItem* button = find(mainBar(), "captionContactServiceButton");
        // Item coordinates are used as pixel positions in the grabbed image, which fits only at a
        // device pixel ratio of 1.
        const QRect iconArea = sceneRect(find(button, "captionButtonIcon")).toAlignedRect();
        moveAway();
        // Each retry grabs the window again, as a frame may be late. The resting tint and the
        // hovered white cannot be mistaken for each other: red may reach 225 here, while white
        // needs at least 231.
        QTRY_VERIFY2(within(brightestIn(_window->grabWindow(), iconArea), QColor("#C9C8CC"), 24),
                     qPrintable(brightestIn(_window->grabWindow(), iconArea).name()));
        hover(button);
        QTRY_VERIFY2(within(brightestIn(_window->grabWindow(), iconArea), QColor("#FFFFFF"), 24),
                     qPrintable(brightestIn(_window->grabWindow(), iconArea).name()));
        moveAway();

        // Pale violet where the name starts, grey where it ends.
        const QRect name = sceneRect(find(mainBar(), "captionProductName")).toAlignedRect();
        const QImage shown = _window->grabWindow();
        // Narrow slices at both ends, an eighth and a twelfth of the width, keep the middle of the
        // gradient out of the samples.
        const QColor start = brightestIn(shown, QRect(name.left(), name.top(), name.width() / 8, name.height()));
        const QColor end =
            brightestIn(shown, QRect(name.right() - name.width() / 12, name.top(), name.width() / 12, name.height()));
        // Violet means blue clearly above green and strong in itself: #D9C8F0 passes, with blue
        // 240 against green 200.
        QVERIFY2(start.blue() >= start.green() + 24 && start.blue() >= 0xE0, qPrintable(start.name()));
        // Red serves as the reference for grey: the other channels may differ from it by 6, and it
        // must lie between 128 and 184. #A0A2A6 would just pass.
        QVERIFY2(within(end, QColor(end.red(), end.red(), end.red()), 6) && end.red() <= 0xB8 && end.red() >= 0x80,
                 qPrintable(end.name()));
    }

    // Unlike the shortcut buttons, these have neither border nor fill under the pointer; only the
    // icon's tint changes.
    void windowButtonLooks() {
        QQuickItem* button = find(mainBar(), "captionMinimizeButton");
        QQuickItem* fill = find(button, "captionButtonFill");
        QQuickItem* icon = find(button, "captionButtonIcon");
        QCOMPARE(fill->property("border").value<QObject*>()->property("width").toInt(), 0);
        hover(button);
        QCOMPARE(colorOf(icon), QColor("#FFFFFF"));
        QCOMPARE(colorOf(fill).alpha(), 0);
        moveAway();
        QCOMPARE(colorOf(icon), QColor("#C9C8CC"));
    }

    void minimiseMinimises() {
        click(find(mainBar(), "captionMinimizeButton"));
        // The window system may report the new state later, so it is waited for.
        QTRY_VERIFY(_window->windowStates().testFlag(Qt::WindowMinimized));
        showWindowAgain();
    }

    void closeOnlyHidesWhileTheTrayCanBringItBack() {
        Registry::global().put<Tray>(new ShownTray(true));
        // The guard also runs when a check leaves the test early; otherwise this tray would stay
        // registered and change what close does in the tests that follow.
        const auto unregister = qScopeGuard([] { Registry::global().remove<Tray>(); });
        QSignalSpy visibility(_window.get(), &QWindow::visibleChanged);
        click(find(regionBar(), "captionCloseButton"));
        QTRY_VERIFY(!_window->isVisible());
        // Hidden, not closed: the window and everything in it are still there to come back.
        QVERIFY(find(root(), "mainBar"));
        showWindowAgain();
        QVERIFY(_window->isVisible());
        // One change for hiding and one for coming back; more would mean that the window
        // flickered.
        QCOMPARE(visibility.size(), 2);
    }

    // Without a tray to come back through, a hidden window would be lost for good, with no way to quit
    // either: the close button minimises instead, and the window stays in the task bar.
    void closeMinimisesWithoutATray_data() {
        // The value picks the branch in the test: the real tray, one that reports no icon, or, for
        // "none", nothing registered at all.
        QTest::addColumn<QString>("tray");
        QTest::newRow("desktop without a tray host") << "system";
        QTest::newRow("icon that could not be shown") << "not shown";
        QTest::newRow("no tray at all") << "none";
    }

    void closeMinimisesWithoutATray() {
        QFETCH(QString, tray);
        if (tray == "system") {
            // This display has no notification area, as stock GNOME and many tiling window managers.
            QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
            auto* system = Registry::global().put<Tray>(new QtSystemTray(nullptr));
            system->setIcon(
                QDir(QCoreApplication::applicationDirPath()).filePath("images/tray_icon_original.ico"));
        } else if (tray == "not shown") {
            Registry::global().put<Tray>(new ShownTray(false));
        }
        const auto unregister = qScopeGuard([] { Registry::global().remove<Tray>(); });
        QSignalSpy visibility(_window.get(), &QWindow::visibleChanged);
        click(find(mainBar(), "captionCloseButton"));
        QTRY_VERIFY(_window->windowStates().testFlag(Qt::WindowMinimized));
        // Something that must not happen cannot be waited for, so a late hide gets a moment to
        // arrive before the checks below.
        QTest::qWait(100);
        QVERIFY(_window->isVisible());
        QCOMPARE(visibility.size(), 0);
        // Tool windows are usually kept out of the task bar, and then the minimised window could
        // not be reached there.
        QVERIFY(!_window->flags().testFlag(Qt::Tool));
        showWindowAgain();
    }

    void doubleClickOnTheNameMaximisesAndRestores() {
        QQuickItem* name = find(mainBar(), "captionProductName");
        const QPoint at = sceneRect(name).center().toPoint();
        QTest::mouseDClick(_window.get(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(_window->windowStates().testFlag(Qt::WindowMaximized));
        QVERIFY(_control->isMaximized());
        // Longer than the double-click interval, so the second pair of clicks is not taken as a
        // continuation of the first.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        QTest::mouseDClick(_window.get(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(!_window->windowStates().testFlag(Qt::WindowMaximized));
        QTRY_COMPARE(_window->size(), QSize(1280, 900));
        // Not set to zero in this test, so in a full run it also covers the tests declared before
        // it.
        QCOMPARE(_control->drags, 0);
    }

    void dragByTheNameMovesTheWindow_data() {
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("pressOn");
        // How many drags the window control must be asked for: one from the name or the logo, none
        // from a button.
        QTest::addColumn<int>("drags");
        QTest::newRow("by the name") << "mainBar"
                                     << "captionProductName" << 1;
        QTest::newRow("by the logo") << "mainBar"
                                     << "captionLogo" << 1;
        QTest::newRow("by the name, unavailable-region bar") << "regionBar"
                                                             << "captionProductName" << 1;
        QTest::newRow("by a shortcut button") << "mainBar"
                                              << "captionBuyButton" << 0;
        QTest::newRow("by the close button") << "mainBar"
                                             << "captionCloseButton" << 0;
    }

    void dragByTheNameMovesTheWindow() {
        QFETCH(QString, bar);
        QFETCH(QString, pressOn);
        QFETCH(int, drags);
        RecordingUrlOpener& opener = opener_;
        // The rows share one control, so the count from the row before has to go.
        _control->drags = 0;
        const QPoint from = sceneRect(find(find(root(), bar), pressOn)).center().toPoint();
        QTest::mousePress(_window.get(), Qt::LeftButton, {}, from);
        // Two moves within one press: the second continues the drag and must not start another.
        QTest::mouseMove(_window.get(), from + QPoint(10, 5));
        QTest::mouseMove(_window.get(), from + QPoint(20, 10));
        // 20 to the side lies outside a button, whose edge is 16 from its middle. The release also
        // ends the press, so that it does not reach into the next test.
        QTest::mouseRelease(_window.get(), Qt::LeftButton, {}, from + QPoint(20, 10));
        QCOMPARE(_control->drags, drags);
        // A moved press on a button is no click either.
        QVERIFY(opener.opened.isEmpty());
        QVERIFY(_window->isVisible());
    }

    void stillPressOnTheNameIsNoDrag() {
        _control->drags = 0;
        click(find(mainBar(), "captionProductName"));
        QCOMPARE(_control->drags, 0);
        // A single click must not be taken for the double click that maximises.
        QVERIFY(!_window->windowStates().testFlag(Qt::WindowMaximized));
    }
};

// A QApplication: the system tray's menu is a widget.
VELMO_TEST_MAIN(CaptionBarTest, QApplication)
#include "caption_bar_test.moc"
