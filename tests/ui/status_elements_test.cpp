/*
 * Shows the status panel's small elements in one QML window and checks their text, colour,
 * geometry and reaction to simulated mouse and touch input. One engine and one window serve the
 * whole run: state goes in through the window's connectState and progress properties, and clicks
 * come back through its tap counters. What one test leaves set is still there in the next, so
 * tests set the values they rely on or put them back. The pointer is parked before each test and
 * collected QML warnings are checked after it.
 */
#include "pages/widgets/app_bar_back_option.h"
#include "services/accelerate_service.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace {

using State = AccelerateService::ConnectState;
using test_support::colorOf;
using test_support::sceneRect;

// The elements as the status panel and the line group panel use them, each at a place of its own.
const QByteArray kWindowQml = R"QML(
import QtQuick
import VelmoProxy

Window {
    id: window

    property int connectState: ConnectStates.Disconnected
    property real progress: 0
    property int ballTaps: 0
    property int contentTaps: 0

    width: 1280
    height: 900
    color: "#010102"
    visible: true

    ConnectStatusBall {
        objectName: "ball"
        x: 100
        y: 300
        connectState: window.connectState
        onTapped: window.ballTaps++
    }

    ConnectStatusText {
        objectName: "statusText"
        x: 240
        y: 345
        connectState: window.connectState
        progress: window.progress
    }

    Loader {
        objectName: "cursorLoader"
        x: 500
        y: 300
        active: false
        sourceComponent: BlinkingCursor {
            objectName: "cursor"
        }
    }

    Loader {
        objectName: "hoverBoxLoader"
        x: 600
        y: 300
        active: false
        sourceComponent: HoverBox {
            id: box

            objectName: "hoverBox"

            TapDetector {
                action: () => window.contentTaps++

                Rectangle {
                    objectName: "hoverBoxContent"
                    width: 40
                    height: 40
                    color: box.hovered ? "#FFFFFF" : "#4A4750"
                }
            }
        }
    }

    InfoTooltip {
        objectName: "topTooltip"
        x: 640
        y: 6
        message: "The exit IP that websites see"

        ExplainIcon {
            objectName: "topExplainIcon"
        }
    }

    InfoTooltip {
        objectName: "middleTooltip"
        x: 640
        y: 600
        message: "Latency of the selected line"

        ExplainIcon {}
    }

    InfoTooltip {
        objectName: "edgeTooltip"
        x: 1254
        y: 600
        message: "A longer explanation that cannot be centred on an anchor this close to the edge"

        ExplainIcon {}
    }
}
)QML";

using test_support::find;

} // namespace

class StatusElementsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;
    // Declared after the engine, so it is destroyed first; its objects need the engine until then.
    std::unique_ptr<QQuickWindow> _window;
    QStringList _warnings;
    QString _screenshots;

    QQuickItem* root() const { return _window->contentItem(); }
    // Looked up afresh on each call, as the content of the loaders comes and goes during a test.
    QQuickItem* item(const char* name) const { return find(root(), name); }

    // Two steps: a hover tracker reacts to movement, and a pointer already at the point would not move.
    void moveTo(QPointF point) {
        // For (20, 880) the pointer goes to (21, 881) and then to (20, 880).
        QTest::mouseMove(_window.get(), point.toPoint() + QPoint(1, 1));
        QTest::mouseMove(_window.get(), point.toPoint());
    }
    // This corner lies left of every element and below the lowest ones, which start at y 600, so
    // nothing there is hovered.
    void moveAway() { moveTo(QPointF(20, 880)); }

    // The popup is a child object of the tooltip, but what it shows hangs under its own
    // contentItem, so the search takes two steps: findChild for the popup, then the item search
    // inside its content.
    QQuickItem* tooltipBubble(QQuickItem* tooltip) const {
        auto* popup = tooltip->findChild<QObject*>("infoTooltipPopup");
        auto* content = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
        return find(content, "infoTooltipBubble");
    }
    QQuickItem* tooltipArrow(QQuickItem* tooltip) const {
        auto* popup = tooltip->findChild<QObject*>("infoTooltipPopup");
        auto* content = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
        return find(content, "infoTooltipArrow");
    }
    bool isTooltipOpen(QQuickItem* tooltip) const { return tooltip->property("isOpen").toBool(); }

private Q_SLOTS:
    void initTestCase() {
        const QString assets = QDir(QCoreApplication::applicationDirPath()).filePath("images/");
        _engine = std::make_unique<QQmlEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Warnings reach the handler below instead of standard error, and cleanup() turns them
        // into failures.
        _engine->setOutputWarningsToStandardError(false);
        // Connected before the component is created, so that warnings raised while the window is
        // being built are caught too; they surface in the cleanup of the first test.
        connect(_engine.get(), &QQmlEngine::warnings, this, [this, assets](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                // The artwork is not copied beside the test; what is under test works without it.
                if (!warning.description().contains(assets))
                    _warnings << warning.toString();
        });
        QQmlComponent component(_engine.get());
        // The text comes from memory; the file URL only gives it a name for error messages and a
        // base for relative paths.
        component.setData(kWindowQml, QUrl::fromLocalFile(test_support::homeDir() + "/StatusElements.qml"));
        // The cast gives null both when creation fails and when the root is not a window, and the
        // next check stops on either.
        _window.reset(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _screenshots = QDir(QCoreApplication::applicationDirPath()).filePath("screenshots/status_elements");
        QDir().mkpath(_screenshots);
    }

    void cleanupTestCase() {
        // The window goes first, because its QML objects must not outlive the engine that runs
        // them.
        _window.reset();
        _engine.reset();
    }

    void init() { moveAway(); }

    void cleanup() {
        // Checked after every data row, so a warning fails the row that raised it even if all its
        // comparisons passed.
        QVERIFY2(_warnings.isEmpty(), qPrintable(_warnings.join("\n")));
        _warnings.clear();
    }

    // QML reads the C++ enumerations under capitalised names; each of their values is the C++ one, so
    // that reordering them in C++ changes no picture, text or route result.
    void enumerationsReadFromQml_data() {
        QTest::addColumn<QString>("qmlType");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("value");
        // The rows are drawn from the meta-object, so an enumerator added in C++ is tested without
        // a change here.
        const QMetaEnum states = QMetaEnum::fromType<AccelerateService::ConnectState>();
        for (int i = 0; i < states.keyCount(); ++i)
            QTest::addRow("ConnectStates %s", states.key(i))
                << "ConnectStates" << QString::fromLatin1(states.key(i)) << states.value(i);
        const QMetaEnum options = QMetaEnum::fromType<AppBarBackOption>();
        for (int i = 0; i < options.keyCount(); ++i)
            QTest::addRow("AppBarBackOption %s", options.key(i))
                << "AppBarBackOption" << QString::fromLatin1(options.key(i)) << options.value(i);
    }

    void enumerationsReadFromQml() {
        QFETCH(QString, qmlType);
        QFETCH(QString, key);
        QFETCH(int, value);
        // QML accepts only enumerators that begin with a capital, so disconnected is asked for as
        // ConnectStates.Disconnected.
        const QString name = key.left(1).toUpper() + key.mid(1);
        QQmlComponent component(_engine.get());
        component.setData(
            QStringLiteral("import QtQml\nimport VelmoProxy\nQtObject { property var value: %1.%2 }\n")
                .arg(qmlType, name)
                .toUtf8(),
            QUrl::fromLocalFile(test_support::homeDir() + "/Enumeration.qml"));
        const std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        const QVariant read = object->property("value");
        // A name unknown to QML leaves the var property undefined. Without this check toInt()
        // would turn that into 0, which would pass for an enumerator whose value is 0.
        QVERIFY2(read.isValid(), qPrintable(qmlType + "." + name + " is undefined in QML"));
        QCOMPARE(read.toInt(), value);
    }

    void statusText_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("expected");
        QTest::newRow("disconnected") << int(State::disconnected) << 0.0 << "Disconnected";
        QTest::newRow("connecting at 0") << int(State::connecting) << 0.0 << "Connecting...0%";
        QTest::newRow("connecting at 0.68") << int(State::connecting) << 0.68 << "Connecting...68%";
        QTest::newRow("connecting at 1") << int(State::connecting) << 1.0 << "Connecting...100%";
        // 0.005 is half a percent, which is rounded to 1 rather than cut to 0.
        QTest::newRow("connecting at 0.005 rounds up")
            << int(State::connecting) << 0.005 << "Connecting...1%";
        QTest::newRow("connected, still counting at 0.9")
            << int(State::connected) << 0.9 << "Connecting...90%";
        // 99.9 percent is rounded to 100, yet the text changes to Connected only at exactly 1, so
        // 100% can be seen before it.
        QTest::newRow("connected, almost there") << int(State::connected) << 0.999 << "Connecting...100%";
        QTest::newRow("connected at exactly 1") << int(State::connected) << 1.0 << "Connected";
        QTest::newRow("closing") << int(State::closing) << 0.6 << "Disconnecting...";
        // The failed state has no text of its own: it reads like closing, and the progress of 0.68
        // plays no part.
        QTest::newRow("failed") << int(State::failed) << 0.68 << "Disconnecting...";
    }

    void statusText() {
        QFETCH(int, state);
        QFETCH(double, progress);
        QFETCH(QString, expected);
        // Both values reach the text through bindings, which are evaluated as the properties are
        // set, so it can be read without waiting.
        _window->setProperty("connectState", state);
        _window->setProperty("progress", progress);
        QQuickItem* text = item("connectStatusText");
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), expected);
        QCOMPARE(colorOf(text), QColor("#FFFFFF"));
        QCOMPARE(text->property("font").value<QFont>().pixelSize(), 14);
    }

    // The text follows the animation as it runs, not only the state.
    void statusTextFollowsTheProgress() {
        _window->setProperty("connectState", int(State::connected));
        QQuickItem* text = item("connectStatusText");
        QStringList shown;
        for (double p : {0.68, 0.8, 0.95, 1.0}) {
            _window->setProperty("progress", p);
            shown << text->property("text").toString();
        }
        QCOMPARE(shown,
                 (QStringList{"Connecting...68%", "Connecting...80%", "Connecting...95%", "Connected"}));
    }

    void ballShowsOnePicturePerState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("picture");
        QTest::newRow("disconnected")
            << int(State::disconnected) << "images/main_connect_status_ball_disconnected.webp";
        QTest::newRow("connecting") << int(State::connecting)
                                    << "images/main_connect_status_ball_connecting.png";
        // This file name begins with main_connected, unlike the other three, which begin with
        // main_connect.
        QTest::newRow("connected") << int(State::connected)
                                   << "images/main_connected_status_ball_connected.webp";
        QTest::newRow("closing") << int(State::closing) << "images/main_connect_status_ball_closing.png";
        QTest::newRow("failed shows the closing picture")
            << int(State::failed) << "images/main_connect_status_ball_closing.png";
    }

    void ballShowsOnePicturePerState() {
        QFETCH(int, state);
        QFETCH(QString, picture);
        _window->setProperty("connectState", state);
        QQuickItem* image = item("connectStatusBallImage");
        QVERIFY(image);
        const QString expected = QDir(QCoreApplication::applicationDirPath()).filePath(picture);
        QCOMPARE(image->property("source").toUrl(), QUrl::fromLocalFile(expected));
        QCOMPARE(image->size(), QSizeF(110, 110));
        QVERIFY(image->isVisible());
    }

    // Reached through every way into the connected state: the animated picture plays from its first
    // frame and goes on looping for as long as the state lasts, not once.
    void connectedPictureLoops_data() {
        QTest::addColumn<QList<int>>("statesBefore");
        QTest::newRow("from connecting") << QList<int>{int(State::disconnected), int(State::connecting)};
        QTest::newRow("from the still disconnected picture") << QList<int>{int(State::disconnected)};
        // This row passes through connected once already, so it shows that coming back starts
        // again at the first frame rather than where the picture stopped.
        QTest::newRow("again after closing")
            << QList<int>{int(State::connecting), int(State::connected), int(State::closing), int(State::connecting)};
    }

    void connectedPictureLoops() {
        QFETCH(QList<int>, statesBefore);
        for (int state : statesBefore) {
            _window->setProperty("connectState", state);
            QTest::qWait(100);
        }
        QQuickItem* image = item("connectStatusBallImage");
        QVERIFY(image);
        _window->setProperty("connectState", int(State::connected));
        // Read in the same turn as the state change, before the event loop can move the animation
        // on.
        QCOMPARE(image->property("currentFrame").toInt(), 0);
        const int frameCount = image->property("frameCount").toInt();
        // With a single frame the number could never fall back, and the wait below would run out
        // its 20 seconds.
        QVERIFY2(frameCount > 1, qPrintable(QString::number(frameCount)));
        // Each wrap from the last frame back to the first is one more loop; two show that it loops on.
        int wraps = 0;
        int last = 0;
        // The lambda runs again at each retry and counts a wrap whenever the frame number has
        // dropped: readings of 0, 4, 9, 2 give one, at 9 to 2. Frames skipped between readings
        // therefore do no harm, and as wraps never decreases, a further evaluation by the macro
        // still succeeds.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     const int current = image->property("currentFrame").toInt();
                                     wraps += current < last ? 1 : 0;
                                     last = current;
                                     return wraps >= 2;
                                 }()),
                                 20000);
        QVERIFY(image->property("playing").toBool());
        _window->setProperty("connectState", int(State::disconnected));
    }

    void ballClickRunsTheActionOnce() {
        _window->setProperty("ballTaps", 0);
        QQuickItem* ball = item("ball");
        QCOMPARE(ball->size(), QSizeF(110, 110));
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, sceneRect(ball).center().toPoint());
        QCOMPARE(_window->property("ballTaps").toInt(), 1);
        // A press that moves before the release is no click.
        const QPoint centre = sceneRect(ball).center().toPoint();
        QTest::mousePress(_window.get(), Qt::LeftButton, {}, centre);
        // The ball spans x 100 to 210, so moving from 155 to 167 stays inside it: the movement
        // itself must cancel the click, not leaving the ball.
        QTest::mouseMove(_window.get(), centre + QPoint(12, 0));
        QTest::mouseRelease(_window.get(), Qt::LeftButton, {}, centre + QPoint(12, 0));
        QCOMPARE(_window->property("ballTaps").toInt(), 1);
    }

    void cursorBlinksAndStopsWhenRemoved() {
        QQuickItem* loader = item("cursorLoader");
        loader->setProperty("active", true);
        QQuickItem* cursor = item("cursor");
        QVERIFY(cursor);
        QCOMPARE(cursor->size(), QSizeF(2, 20));

        // What the bar looks like at each change, and when.
        QElapsedTimer clock;
        // The first entry stands for the colour before any change, so three entries mean two
        // changes, the second and third stamped by the slot.
        QList<QPair<qint64, QColor>> changes{{0, colorOf(cursor)}};
        // The cursor is held here only as a QQuickItem, which does not declare colorChanged(), so
        // the signal is connected by name.
        connect(cursor, SIGNAL(colorChanged()), this, SLOT(recordCursorColour()));
        _cursorChanges = &changes;
        _cursorClock = &clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 3, 3000);
        // The list and the clock are local to this test, so the slot loses its way to them before
        // they go.
        _cursorChanges = nullptr;
        disconnect(cursor, SIGNAL(colorChanged()), this, SLOT(recordCursorColour()));

        // Visible, then invisible after about 500 ms, then visible again after about another 500 ms.
        QCOMPARE(changes[0].second, QColor("#9540FF"));
        // Switched off by transparency, not by hiding: the item still counts as visible, which is
        // checked below.
        QCOMPARE(changes[1].second.alpha(), 0);
        QCOMPARE(changes[2].second, QColor("#9540FF"));
        // 50 ms of slack below the nominal 500. There is no tight upper bound, since a busy
        // machine may deliver the timer late.
        QVERIFY2(changes[1].first >= 450, qPrintable(QString::number(changes[1].first)));
        QVERIFY2(changes[2].first - changes[1].first >= 450,
                 qPrintable(QString::number(changes[2].first - changes[1].first)));
        QVERIFY(cursor->isVisible());

        // Hidden by its owner, it blinks on unseen.
        QPointer<QObject> timer = cursor->findChild<QObject*>("blinkingCursorTimer");
        // Held in a QPointer, which turns null when the timer is destroyed; the checks at the end
        // depend on that.
        QVERIFY(timer);
        cursor->setVisible(false);
        QVERIFY(timer->property("running").toBool());
        const bool phase = cursor->property("isOn").toBool();
        QTRY_VERIFY_WITH_TIMEOUT(cursor->property("isOn").toBool() != phase, 1500);
        cursor->setVisible(true);

        // Removed from the screen, the timer is gone with it at once.
        loader->setProperty("active", false);
        // Either outcome is accepted at once, since the object may be deleted a little later; a
        // stopped timer is enough here, and the next check waits for its end.
        QVERIFY(!timer || !timer->property("running").toBool());
        QTRY_VERIFY(!timer);
    }

    void hoverBoxWaitsForMovement() {
        QQuickItem* loader = item("hoverBoxLoader");
        // An empty loader has no size to take a centre from, so the point is counted from its
        // corner: (600, 300) plus 20 each way is (620, 320), the middle of the coming 40 by 40
        // box.
        const QPointF inside = sceneRect(loader).topLeft() + QPointF(20, 20);
        // The pointer stands still where the box is about to appear.
        moveTo(inside);
        loader->setProperty("active", true);
        QQuickItem* box = item("hoverBox");
        QQuickItem* content = item("hoverBoxContent");
        QVERIFY(box && content);
        QCOMPARE(box->size(), QSizeF(40, 40));
        // Several frames pass under the still pointer.
        for (int i = 0; i < 5; ++i) {
            _window->update();
            QTest::qWait(20);
        }
        QVERIFY(!box->property("hovered").toBool());
        QCOMPARE(colorOf(content), QColor("#4A4750"));

        // Moves within the box, and hovered is checked without a wait, so it must change as the
        // event is handled.
        moveTo(inside + QPointF(1, 0));
        QVERIFY(box->property("hovered").toBool());
        QCOMPARE(colorOf(content), QColor("#FFFFFF"));

        moveAway();
        QVERIFY(!box->property("hovered").toBool());
        QCOMPARE(colorOf(content), QColor("#4A4750"));

        // Coming in from outside is movement too, even when it takes a single step.
        moveTo(inside);
        QVERIFY(box->property("hovered").toBool());

        // The box takes no click; its content does.
        _window->setProperty("contentTaps", 0);
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, inside.toPoint());
        QCOMPARE(_window->property("contentTaps").toInt(), 1);
        QVERIFY(box->property("hovered").toBool());

        loader->setProperty("active", false);
    }

    void explainIconColourFollowsTheHover() {
        QQuickItem* tooltip = item("middleTooltip");
        QQuickItem* picture = find(tooltip, "explainIconPicture");
        QVERIFY(picture);
        QCOMPARE(picture->size(), QSizeF(20, 20));
        QCOMPARE(colorOf(picture), QColor("#77767E"));
        // The colour moves through shades in between rather than jumping.
        QList<QColor> shades;
        // The slot reads the colour from _recordedItem and appends to this local list, both
        // reached through members because a slot called by name takes only the signal's arguments.
        _recordedItem = picture;
        _recordedColours = &shades;
        connect(picture, SIGNAL(colorChanged()), this, SLOT(recordColour()));
        moveTo(sceneRect(picture).center());
        QTRY_COMPARE_WITH_TIMEOUT(colorOf(picture), QColor("#FFFFFF"), 1500);
        // Disconnected before the pointer leaves, so the fade back adds nothing and the list's
        // last entry stays white.
        disconnect(picture, SIGNAL(colorChanged()), this, SLOT(recordColour()));
        _recordedColours = nullptr;
        // A jump would give a single entry; at least three mean two or more shades before the
        // final white.
        QVERIFY2(shades.size() > 2, qPrintable(QString::number(shades.size())));
        QCOMPARE(shades.last(), QColor("#FFFFFF"));
        moveAway();
        QTRY_COMPARE_WITH_TIMEOUT(colorOf(picture), QColor("#77767E"), 1500);
    }

    void tooltipOpensAboveItsAnchor() {
        QQuickItem* tooltip = item("middleTooltip");
        QVERIFY(!isTooltipOpen(tooltip));
        const QRectF anchor = sceneRect(tooltip);
        moveTo(anchor.center() - QPointF(3, 3));
        moveTo(anchor.center());
        QTRY_VERIFY(isTooltipOpen(tooltip));
        QQuickItem* bubble = tooltipBubble(tooltip);
        QQuickItem* arrow = tooltipArrow(tooltip);
        QVERIFY(bubble && arrow);
        QTRY_VERIFY(bubble->isVisible());

        QQuickItem* text = find(bubble, "infoTooltipText");
        QCOMPARE(text->property("text").toString(), QString("Latency of the selected line"));
        QCOMPARE(colorOf(text), QColor("#FFFFFF"));
        QCOMPARE(text->property("font").value<QFont>().pixelSize(), 12);
        QCOMPARE(colorOf(bubble), QColor("#2C2A2E"));
        // 16 left and right, 8 above and below the message.
        QCOMPARE(sceneRect(text).left() - sceneRect(bubble).left(), 16.0);
        QCOMPARE(sceneRect(bubble).right() - sceneRect(text).right(), 16.0);
        QCOMPARE(sceneRect(text).top() - sceneRect(bubble).top(), 8.0);

        // Above the anchor, centred on it, the arrow between the two pointing down at it.
        const QRectF box = sceneRect(bubble);
        const QRectF tip = sceneRect(arrow);
        QCOMPARE(tip.size(), QSizeF(15, 10));
        // The anchor's top is at 600, so the arrow of height 10 covers 590 to 600 and the bubble
        // ends at 590, without a gap or overlap.
        QCOMPARE(tip.top(), box.bottom());
        QCOMPARE(tip.bottom(), anchor.top());
        QCOMPARE(box.center().x(), anchor.center().x());
        QCOMPARE(tip.center().x(), anchor.center().x());
        QVERIFY(!arrow->property("pointsUp").toBool());
        // The picture is for looking at; no check reads it and a failed save is not reported.
        _window->grabWindow().save(_screenshots + "/tooltip_above.png");

        moveAway();
        QTRY_VERIFY(!isTooltipOpen(tooltip));
    }

    void tooltipNearTheTopOpensBelow() {
        QQuickItem* tooltip = item("topTooltip");
        // This anchor starts at y 6, less than the 10 the arrow needs by itself, so there is no
        // room above.
        const QRectF anchor = sceneRect(tooltip);
        moveTo(anchor.center() + QPointF(3, 3));
        moveTo(anchor.center());
        QTRY_VERIFY(isTooltipOpen(tooltip));
        QQuickItem* bubble = tooltipBubble(tooltip);
        QQuickItem* arrow = tooltipArrow(tooltip);
        QTRY_VERIFY(bubble->isVisible());
        const QRectF box = sceneRect(bubble);
        const QRectF tip = sceneRect(arrow);
        QCOMPARE(tip.top(), anchor.bottom());
        QCOMPARE(tip.bottom(), box.top());
        QCOMPARE(tip.center().x(), anchor.center().x());
        QVERIFY(arrow->property("pointsUp").toBool());
        QVERIFY(box.top() > anchor.bottom());
        _window->grabWindow().save(_screenshots + "/tooltip_below.png");
        moveAway();
        QTRY_VERIFY(!isTooltipOpen(tooltip));
    }

    void tooltipStaysInsideTheWindow() {
        QQuickItem* tooltip = item("edgeTooltip");
        const QRectF anchor = sceneRect(tooltip);
        moveTo(anchor.center() - QPointF(3, 0));
        moveTo(anchor.center());
        QTRY_VERIFY(isTooltipOpen(tooltip));
        QQuickItem* bubble = tooltipBubble(tooltip);
        QTRY_VERIFY(bubble->isVisible());
        const QRectF box = sceneRect(bubble);
        // The anchor starts at x 1254 and its icon is 20 wide, so about 16 pixels remain from its
        // centre to the edge, no more than the bubble's side padding. The bubble must therefore
        // shift left until it ends exactly at 1280.
        QCOMPARE(box.right(), 1280.0);
        QVERIFY(box.center().x() < anchor.center().x());
        // The arrow still points at the anchor.
        QCOMPARE(sceneRect(tooltipArrow(tooltip)).center().x(), anchor.center().x());
        // No wider than 80 % of the window.
        QVERIFY(box.width() <= 0.8 * 1280);
        _window->grabWindow().save(_screenshots + "/tooltip_at_the_edge.png");
        moveAway();
        QTRY_VERIFY(!isTooltipOpen(tooltip));
    }

    void tooltipByTouch() {
        QPointingDevice* touchscreen = QTest::createTouchDevice();
        QQuickItem* tooltip = item("middleTooltip");
        const QPoint anchor = sceneRect(tooltip).center().toPoint();
        // Each touchEvent() statement sends its event when the temporary object ends, so press and
        // release arrive as two separate events.
        QTest::touchEvent(_window.get(), touchscreen).press(0, anchor);
        QTest::touchEvent(_window.get(), touchscreen).release(0, anchor);
        QTRY_VERIFY(isTooltipOpen(tooltip));
        QQuickItem* bubble = tooltipBubble(tooltip);
        QTRY_VERIFY(bubble->isVisible());

        // A tap inside the bubble leaves it open.
        const QPoint inBubble = sceneRect(bubble).center().toPoint();
        QTest::touchEvent(_window.get(), touchscreen).press(0, inBubble);
        QTest::touchEvent(_window.get(), touchscreen).release(0, inBubble);
        // Staying open cannot be waited for, so the tooltip is given 50 ms in which it could
        // wrongly close.
        QTest::qWait(50);
        QVERIFY(isTooltipOpen(tooltip));

        // A tap anywhere else closes it.
        QTest::touchEvent(_window.get(), touchscreen).press(0, QPoint(900, 800));
        QTest::touchEvent(_window.get(), touchscreen).release(0, QPoint(900, 800));
        QTRY_VERIFY(!isTooltipOpen(tooltip));
    }

    // While a bubble is open, the rest of the window works as before.
    void tooltipBlocksNothing() {
        QQuickItem* tooltip = item("topTooltip");
        QPointingDevice* touchscreen = QTest::createTouchDevice();
        const QPoint anchor = sceneRect(tooltip).center().toPoint();
        QTest::touchEvent(_window.get(), touchscreen).press(0, anchor);
        QTest::touchEvent(_window.get(), touchscreen).release(0, anchor);
        QTRY_VERIFY(isTooltipOpen(tooltip));
        _window->setProperty("ballTaps", 0);
        // One click does two things: it is counted by the ball and it closes the tooltip. A popup
        // that swallowed the outside click would leave the counter at 0.
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, sceneRect(item("ball")).center().toPoint());
        QCOMPARE(_window->property("ballTaps").toInt(), 1);
        QTRY_VERIFY(!isTooltipOpen(tooltip));
    }

public Q_SLOTS:
    // The recorders must stay public: Qt Test takes private slots without arguments for tests and
    // would run them as such.
    void recordCursorColour() {
        if (_cursorChanges)
            _cursorChanges->append({_cursorClock->elapsed(), colorOf(item("cursor"))});
    }
    void recordColour() {
        if (_recordedColours)
            _recordedColours->append(colorOf(_recordedItem));
    }

private:
    // Borrowed pointers: the item belongs to the window, the lists and the clock to the running
    // test's stack. The slots test the list pointers, so those two are cleared after recording and
    // the others need not be.
    QQuickItem* _recordedItem = nullptr;
    QList<QColor>* _recordedColours = nullptr;
    QList<QPair<qint64, QColor>>* _cursorChanges = nullptr;
    QElapsedTimer* _cursorClock = nullptr;
};

VELMO_TEST_MAIN(StatusElementsTest, QGuiApplication)
#include "status_elements_test.moc"
