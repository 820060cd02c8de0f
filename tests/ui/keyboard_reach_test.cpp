#include "main_window_fixture.h"
#include "test_support.h"
#include "utils/dialog_util.h"
#include "velmo_application.h"

#include <QAccessible>
#include <QtTest>

namespace {

// More presses than the page has controls: a control not reached by then is not in the Tab order.
constexpr int kMostPresses = 40;

} // namespace

// What the pointer opens, the keyboard opens too, in the real window: the privacy agreement's two
// links, the explanations behind the "?" icons, and the side drawer, which gives the keyboard back to
// the menu button when it closes.
class KeyboardReachTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    // The name of what has the keyboard: the focused item's own, or its nearest named ancestor's.
    QString focusedName() const {
        for (QQuickItem* item = _f.window()->activeFocusItem(); item; item = item->parentItem())
            if (!item->objectName().isEmpty())
                return item->objectName();
        return {};
    }

    // The named item that has the keyboard, or null.
    QQuickItem* focused(const QString& objectName) const {
        for (QQuickItem* item = _f.window()->activeFocusItem(); item; item = item->parentItem())
            if (item->objectName() == objectName)
                return item;
        return nullptr;
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(_f.window(), key, modifiers);
    }

    // Tab until the named control has the keyboard, as a person tabs until they see it framed.
    bool tabTo(const QString& objectName, const QString& within = {}) {
        for (int i = 0; i < kMostPresses; ++i) {
            QQuickItem* item = focused(objectName);
            if (item && (within.isEmpty() || focused(within)))
                return true;
            press(Qt::Key_Tab);
        }
        return false;
    }

    QStringList opened() const {
        QStringList paths;
        for (const QUrl& url : _f.platform.urlOpener.opened)
            paths << url.path();
        return paths;
    }

    // How much of a link's drawn area is covered by the inverted look of the link with the keyboard.
    static double invertedShare(const QImage& shown, const QList<QRect>& areas) {
        int white = 0;
        int all = 0;
        for (const QRect& area : areas) {
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    white += shown.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
            all += area.width() * area.height();
        }
        return all > 0 ? double(white) / all : 0;
    }

    // Where the paragraph draws `link`, in the window: one area on each line it takes (points of the
    // link that touch an area grow it; others start their own).
    static QList<QRect> linkArea(QQuickItem* text, const QString& link) {
        QList<QRectF> areas;
        for (qreal y = 0.5; y < text->height(); y += 1)
            for (qreal x = 0.5; x < text->width(); x += 1) {
                QString at;
                QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, at), Q_ARG(qreal, x),
                                          Q_ARG(qreal, y));
                if (at != link)
                    continue;
                const QRectF point(x - 0.5, y - 0.5, 1, 1);
                auto touching = std::find_if(areas.begin(), areas.end(), [&](const QRectF& area) {
                    return area.adjusted(-1, -1, 1, 1).intersects(point);
                });
                if (touching == areas.end())
                    areas << point;
                else
                    *touching |= point;
            }
        QList<QRect> shown;
        for (const QRectF& area : areas)
            shown << text->mapRectToScene(area).toAlignedRect();
        return shown;
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() {
        QVERIFY(_f.startForTest());
        _f.registerDevice();
    }

    void cleanup() { _f.stopForTest(); }

    // Tab reaches the two links of the privacy paragraph in reading order before the buttons, shows the
    // one with the keyboard inverted, and Enter or Space opens its page while the dialog stays; a screen
    // reader finds the same two links and opens them.
    void privacyLinksByKeyboard() {
        auto agreed = DialogUtil::showSplashPrivacyDialog();
        QQuickItem* paragraph = _f.waitForShown(QStringLiteral("privacyParagraph"));
        QVERIFY(paragraph);
        QTRY_COMPARE(_f.findShown(QStringLiteral("modalDialog"))->opacity(), 1.0);
        _f.waitForFrame();
        const QList<QRect> userAgreement = linkArea(paragraph, QStringLiteral("userAgreement"));
        const QList<QRect> privacyPolicy = linkArea(paragraph, QStringLiteral("privacyPolicy"));
        QVERIFY(!userAgreement.isEmpty() && !privacyPolicy.isEmpty());
        QImage shown = _f.window()->grabWindow();
        QCOMPARE(invertedShare(shown, userAgreement), 0.0);
        QCOMPARE(invertedShare(shown, privacyPolicy), 0.0);

        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("privacyUserAgreementLink"));
        _f.waitForFrame();
        shown = _f.window()->grabWindow();
        _f.saveScreenshot(QStringLiteral("privacy_link_focused"));
        QVERIFY2(invertedShare(shown, userAgreement) > 0.3,
                 qPrintable(QString::number(invertedShare(shown, userAgreement))));
        QCOMPARE(invertedShare(shown, privacyPolicy), 0.0);
        press(Qt::Key_Return);
        QTRY_COMPARE(opened(), QStringList{QStringLiteral("/user-agreement")});

        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("privacyPolicyLink"));
        _f.waitForFrame();
        shown = _f.window()->grabWindow();
        QCOMPARE(invertedShare(shown, userAgreement), 0.0);
        QVERIFY(invertedShare(shown, privacyPolicy) > 0.3);
        press(Qt::Key_Space);
        QTRY_COMPARE(opened(),
                     (QStringList{QStringLiteral("/user-agreement"), QStringLiteral("/privacy-policy")}));

        // On to the buttons, round to the first link, and back again with Shift+Tab.
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("dialogCancelButton"));
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("dialogConfirmButton"));
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("privacyUserAgreementLink"));
        press(Qt::Key_Backtab);
        QCOMPARE(focusedName(), QStringLiteral("dialogConfirmButton"));
        press(Qt::Key_Backtab);
        press(Qt::Key_Backtab);
        QCOMPARE(focusedName(), QStringLiteral("privacyPolicyLink"));

        // The dialog is still the first one, unanswered.
        QCOMPARE(DialogUtil::instance()->openDialogs().size(), 1);
        QVERIFY(!agreed.isReady());

        QAccessibleInterface* link =
            QAccessible::queryAccessibleInterface(_f.find(QStringLiteral("privacyPolicyLink")));
        QVERIFY(link);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), QStringLiteral("Privacy Policy"));
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(opened().size(), 3);
        QCOMPARE(opened().last(), QStringLiteral("/privacy-policy"));

        // Enter on the confirm button answers the dialog.
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("dialogConfirmButton"));
        press(Qt::Key_Return);
        QTRY_VERIFY(agreed.isReady());
    }

    // Each "?" is reached by Tab; Enter or Space shows its explanation, Escape or Tab onwards hides it.
    void explanationsByKeyboard_data() {
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("withLines");
        QTest::addColumn<QString>("message");
        QTest::newRow("status") << QStringLiteral("statusExplainTooltip") << false
                                << QStringLiteral("Click the button on the left to connect or disconnect");
        QTest::newRow("latency")
            << QStringLiteral("latencyExplainTooltip") << true
            << QStringLiteral(
                   "Click to start latency test for all added IPs (results sorted in ascending order).");
    }

    void explanationsByKeyboard() {
        QFETCH(QString, tooltip);
        QFETCH(bool, withLines);
        QFETCH(QString, message);
        if (withLines) {
            _f.storeSampleGroup();
            QVERIFY(_f.waitForShown(tooltip));
        }
        QVERIFY(tabTo(QStringLiteral("infoTooltipAnchor"), tooltip));
        QVERIFY(!_f.isShown(QStringLiteral("infoTooltipBubble")));
        QAccessibleInterface* anchor =
            QAccessible::queryAccessibleInterface(focused(QStringLiteral("infoTooltipAnchor")));
        QVERIFY(anchor);
        QCOMPARE(anchor->text(QAccessible::Name), message);

        press(Qt::Key_Return);
        QVERIFY(_f.waitForShown(QStringLiteral("infoTooltipBubble")));
        QCOMPARE(_f.textOf(QStringLiteral("infoTooltipText")), message);
        _f.saveScreenshot(QStringLiteral("explanation_by_keyboard_") + QTest::currentDataTag());
        press(Qt::Key_Escape);
        QTRY_VERIFY(!_f.isShown(QStringLiteral("infoTooltipBubble")));
        // Escape closed the bubble only; the keyboard stays on the "?".
        QVERIFY(focused(tooltip));

        press(Qt::Key_Space);
        QVERIFY(_f.waitForShown(QStringLiteral("infoTooltipBubble")));
        press(Qt::Key_Tab);
        QVERIFY(!focused(tooltip));
        QTRY_VERIFY(!_f.isShown(QStringLiteral("infoTooltipBubble")));
    }

    // The menu button opens the drawer with the keyboard, Tab stays inside it, and however the drawer
    // is closed the keyboard is back on the menu button, where Enter opens the drawer again.
    void drawerGivesTheKeyboardBack_data() {
        QTest::addColumn<QString>("closing");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("close button by keyboard") << QStringLiteral("close by keyboard");
        QTest::newRow("close button clicked") << QStringLiteral("close clicked");
    }

    void drawerGivesTheKeyboardBack() {
        QFETCH(QString, closing);
        QQuickItem* drawer = _f.find(QStringLiteral("mainDrawer"));
        QVERIFY(drawer);
        QVERIFY(tabTo(QStringLiteral("captionMenuButton")));
        press(Qt::Key_Return);
        QTRY_VERIFY(drawer->property("isOpen").toBool());
        QQuickItem* panel = _f.waitForShown(QStringLiteral("mainDrawerPanel"));
        QVERIFY(panel);
        QVERIFY(focused(QStringLiteral("mainDrawerPanel")));
        // Slid in all the way, where a person clicks it.
        QTRY_COMPARE(test_support::sceneRect(panel).right(), qreal(_f.window()->width()));
        for (int i = 0; i < 8; ++i) {
            press(Qt::Key_Tab);
            QVERIFY2(focused(QStringLiteral("mainDrawerPanel")), qPrintable(focusedName()));
        }

        if (closing == QLatin1String("escape")) {
            press(Qt::Key_Escape);
        } else if (closing == QLatin1String("close by keyboard")) {
            QVERIFY(tabTo(QStringLiteral("mainDrawerCloseButton")));
            press(Qt::Key_Space);
        } else {
            _f.clickShown(QStringLiteral("mainDrawerCloseButton"));
        }
        QTRY_VERIFY(!drawer->property("isOpen").toBool());
        QCOMPARE(focusedName(), QStringLiteral("captionMenuButton"));
        QTRY_VERIFY(!_f.isShown(QStringLiteral("mainDrawerPanel")));
        QCOMPARE(focusedName(), QStringLiteral("captionMenuButton"));
        QQuickItem* frame = test_support::find(_f.window()->activeFocusItem(), QStringLiteral("focusFrame"));
        QVERIFY(frame && frame->isVisible());

        press(Qt::Key_Return);
        QTRY_VERIFY(drawer->property("isOpen").toBool());
        press(Qt::Key_Escape);
        QTRY_VERIFY(!drawer->property("isOpen").toBool());
    }
};

VELMO_TEST_MAIN(KeyboardReachTest, VelmoApplication)

#include "keyboard_reach_test.moc"
