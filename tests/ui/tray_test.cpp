/*
 * Checks that clicks on the tray icon and its menu show the window, open the menu or end the
 * client. MainPageState joins the two sides: from initState() until dispose() it listens to a Tray
 * and acts on the window control. Most tests emit the signals of a FakeTray, while others go
 * through the real QtSystemTray and its QMenu. One window and one control serve all tests, and
 * init() shows the window again before each. The real exit is tried in a child process, as it
 * would end the test run.
 */
#include "binding/registry.h"
#include "pages/main/main_page_state.h"
#include "platform/qt_system_tray.h"
#include "platform/qt_window_control.h"
#include "test_support.h"
#include "utils/commons.h"
#include "velmo_application.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QQuickWindow>
#include <QTimer>

#include <cstring>
#include <optional>

namespace {

// The tray as a person uses it, without a notification area to click in: the test plays the
// platform's part. It keeps what the listeners made of it.
class FakeTray : public Tray {
public:
    using Tray::Tray;
    // The overrides only record what the state asks for. An icon counts as shown as soon as its
    // path is not empty, with no file or tray host involved.
    void setIcon(const QString& path) override { iconPath = path; }
    void setContextMenu(const QList<TrayMenuItem>& items) override { menu = items; }
    void popUpContextMenu() override { ++popUps; }
    bool isIconShown() const override { return !iconPath.isEmpty(); }

    QString iconPath;
    QList<TrayMenuItem> menu;
    int popUps = 0;
};

// Counts the redraws and still performs them, so the window behaves as it does with the plain
// control.
class RedrawCountingWindowControl : public QtWindowControl {
public:
    using QtWindowControl::QtWindowControl;
    void redraw() override {
        ++redraws;
        QtWindowControl::redraw();
    }
    int redraws = 0;
};

// The single entry the state is expected to put in the menu. Its key is also the object name under
// which runExitChild() finds the action.
const TrayMenuItem kExit{QStringLiteral("exit_app"), QStringLiteral("Exit"), true};

// The child process of exitEndsTheProcessWithStatusZero: the client's tray on a running event loop.
// Its exit status is what "Exit" leaves; 3 would mean that nothing ended it.
int runExitChild(int argc, char** argv) {
    VelmoApplication app(argc, argv);
    QtWindowControl window;
    QtSystemTray tray(nullptr);
    MainPageState state(&window, &tray);
    state.initState();
    // A zero timer fires only once exec() is running. Quitting before that would have no effect on
    // the loop that starts afterwards.
    QTimer::singleShot(0, &app, [&tray] {
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
        QAction* exit = tray.menu()->findChild<QAction*>(QStringLiteral("exit_app"));
        if (exit)
            exit->trigger();
    });
    // Ends the child if the action is not found or does not quit. Ten seconds is well inside the
    // parent's wait of thirty, so the parent sees status 3 and not a time-out.
    QTimer::singleShot(10'000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

} // namespace

class TrayTest : public QObject {
    Q_OBJECT

    QQuickWindow* _window = nullptr;
    RedrawCountingWindowControl* _control = nullptr;
    // Empty as long as no exit was asked for. The handler set in makeState() stores the status
    // here instead of ending the process.
    std::optional<int> _exitStatus;

    void hideWindow() {
        _control->hide();
        QTRY_VERIFY(!_window->isVisible());
    }

    // Being visible is not enough: a minimised window can still report itself visible, so that
    // flag is checked separately. Activation comes from the window system a little later, hence
    // the retrying check.
    void verifyShownAndInFront() {
        QTRY_VERIFY(_window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QVERIFY(!_window->windowStates().testFlag(Qt::WindowMinimized));
        QTRY_VERIFY(_window->isActive());
    }

    // The exit handler is in place before initState() starts the listening, so no exit can reach
    // the real one. Declare the tray before the returned state: locals are destroyed in reverse
    // order, and the state holds a pointer to the tray.
    std::unique_ptr<MainPageState> makeState(Tray* tray) {
        auto state = std::make_unique<MainPageState>(_control, tray);
        state->setExitProcess([this](int status) { _exitStatus = status; });
        state->initState();
        return state;
    }

private Q_SLOTS:
    void initTestCase() {
        _window = new QQuickWindow;
        _window->resize(1280, 900);
        _control = new RedrawCountingWindowControl;
        Registry::global().put<WindowControl>(_control, true);
        _control->attach(_window);
        _control->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    void cleanupTestCase() {
        // The registry is emptied first, so the control can no longer be looked up there while its
        // window is being deleted.
        Registry::global().clear();
        delete _window;
    }

    void init() {
        _exitStatus.reset();
        // A test may leave the window hidden, as disposedStateNoLongerListens() does, so each one
        // starts by showing it.
        _control->show();
        QTRY_VERIFY(_window->isVisible());
    }

    void setsUpIconAndMenu() {
        FakeTray tray(nullptr);
        auto state = makeState(&tray);
        QCOMPARE(tray.iconPath,
                 QDir(QCoreApplication::applicationDirPath()).filePath("images/tray_icon_original.ico"));
        QCOMPARE(tray.menu, QList<TrayMenuItem>{kExit});
    }

    void leftClickShowsTheHiddenWindow() {
        FakeTray tray(nullptr);
        auto state = makeState(&tray);
        hideWindow();
        emit tray.leftMouseDown();
        verifyShownAndInFront();
        QVERIFY(!_exitStatus);
    }

    void leftClickRestoresTheMinimisedWindow() {
        FakeTray tray(nullptr);
        auto state = makeState(&tray);
        _control->minimize();
        // Makes sure there is something to restore; otherwise the click would pass on a window
        // that was never minimised.
        QVERIFY(_window->windowStates().testFlag(Qt::WindowMinimized));
        emit tray.leftMouseDown();
        verifyShownAndInFront();
    }

    void rightClickPopsUpTheMenu() {
        FakeTray tray(nullptr);
        auto state = makeState(&tray);
        emit tray.rightMouseDown();
        QCOMPARE(tray.popUps, 1);
        QVERIFY(!_exitStatus);
        QVERIFY(_window->isVisible());
    }

    void menuItems_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("exits");
        // The label sent is "Exit" in every row, so the key alone decides, and its case counts.
        QTest::newRow("Exit") << "exit_app" << true;
        QTest::newRow("another key") << "show_app" << false;
        QTest::newRow("other case") << "EXIT_APP" << false;
    }

    void menuItems() {
        QFETCH(QString, key);
        QFETCH(bool, exits);
        FakeTray tray(nullptr);
        auto state = makeState(&tray);
        emit tray.menuItemClicked(TrayMenuItem{key, QStringLiteral("Exit"), true});
        QCOMPARE(_exitStatus.has_value(), exits);
        // The status is read only where one is expected, since an empty optional must not be
        // dereferenced.
        if (exits)
            QCOMPARE(*_exitStatus, 0);
    }

    void windowFocusRedraws() {
        FakeTray tray(nullptr);
        auto state = makeState(&tray);
        // Another window takes the focus; the tray brings ours back to the front.
        QWindow other;
        other.resize(200, 200);
        other.show();
        other.requestActivate();
        QTRY_VERIFY(other.isActive());
        QVERIFY(!_window->isActive());
        // Taken once the other window is active, so redraws from the earlier focus changes are not
        // counted. The check asks for more than this number, not exactly one more, because coming
        // to the front may redraw several times.
        const int before = _control->redraws;
        emit tray.leftMouseDown();
        verifyShownAndInFront();
        QTRY_VERIFY(_control->redraws > before);
    }

    void disposedStateNoLongerListens() {
        FakeTray tray(nullptr);
        auto state = makeState(&tray);
        // The state object stays alive to the end of the test, so the silence that follows is due
        // to dispose() and not to its destruction.
        state->dispose();
        hideWindow();
        emit tray.leftMouseDown();
        emit tray.rightMouseDown();
        emit tray.menuItemClicked(kExit);
        // Gives a delayed reaction time to arrive; checking at once could miss it.
        QTest::qWait(100);
        QVERIFY(!_window->isVisible());
        QCOMPARE(tray.popUps, 0);
        QVERIFY(!_exitStatus);
    }

    // The system tray icon's clicks as the platform reports them, through to the menu on screen.
    void systemTrayClicksAndMenu() {
        QtSystemTray tray(nullptr);
        // Created before the state, so it catches whatever is logged while the icon and menu are
        // set up. Those lines become the failure message.
        commons::CaptureLogOutput log;
        auto state = makeState(&tray);
        // The artwork lies beside the UI tests as beside the client, so the icon is the shipped one.
        QVERIFY(!tray.systemTrayIcon()->icon().isNull());
        QVERIFY(tray.systemTrayIcon()->isVisible());
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join("\n")));

        hideWindow();
        // Trigger is what Qt reports for a plain click, Context for a request for the menu.
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
        verifyShownAndInFront();

        // A double click means nothing of its own.
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!tray.menu()->isVisible());

        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
        QMenu* menu = tray.menu();
        QTRY_VERIFY(menu->isVisible());
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QString("Exit"));
        QVERIFY(actions.first()->isEnabled());
        QVERIFY(!_exitStatus);

        // A mouse click in the middle of the entry goes through the menu's own handling, which
        // trigger() would bypass; that is why the menu must also close by itself.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actions.first()).center());
        QTRY_VERIFY(_exitStatus);
        QCOMPARE(*_exitStatus, 0);
        QTRY_VERIFY(!menu->isVisible());
    }

    // Tray hosts that speak StatusNotifierItem show only the menu the icon exports and report no right
    // click: the icon carries the menu, and its "Exit" ends the process like the popped-up one.
    void theIconExportsTheMenu() {
        QtSystemTray tray(nullptr);
        auto state = makeState(&tray);
        QVERIFY(tray.menu());
        QCOMPARE(tray.systemTrayIcon()->contextMenu(), tray.menu());
        // A new menu replaces the exported one too.
        state->updateMenu();
        QCOMPARE(tray.systemTrayIcon()->contextMenu(), tray.menu());

        // Read again after updateMenu(), since pointers taken from the earlier menu may no longer
        // be the exported ones.
        const QList<QAction*> actions = tray.systemTrayIcon()->contextMenu()->actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QString("Exit"));
        actions.first()->trigger();
        QTRY_VERIFY(_exitStatus);
        QCOMPARE(*_exitStatus, 0);
    }

    // Only an icon on a tray host can bring a hidden window back.
    void theIconIsShownOnlyOnATrayHost() {
        QtSystemTray tray(nullptr);
        QVERIFY(!tray.isIconShown());
        commons::CaptureLogOutput log;
        // A file that does not exist must not count as a shown icon; the existing one follows, so
        // only the tray host is left to decide.
        tray.setIcon(QDir(QCoreApplication::applicationDirPath()).filePath("images/no_such_icon.ico"));
        QVERIFY(!tray.isIconShown());
        tray.setIcon(QDir(QCoreApplication::applicationDirPath()).filePath("images/tray_icon_original.ico"));
        // The Qt icon calls itself visible once it has been asked to show, even without a host.
        // isIconShown() must therefore not rest on this flag alone.
        QVERIFY(tray.systemTrayIcon()->isVisible());
        // This display has no notification area.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!tray.isIconShown());
    }

    void exitEndsTheProcessWithStatusZero() {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same program again; main() sees the argument and runs runExitChild() instead
        // of the tests.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit-child")});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(30'000));
        // Checked before the code, because an exit code means something only if the child did not
        // crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

// Written out because the argument has to be looked at before an application object exists: the
// child creates its own, and a process can have only one at a time. Preparing the process comes
// first, as both paths need it.
int main(int argc, char** argv) {
    test_support::prepareProcess();
    if (argc > 1 && std::strcmp(argv[1], "--exit-child") == 0)
        return runExitChild(argc, argv);
    VelmoApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TrayTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tray_test.moc"
