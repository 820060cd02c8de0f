#include "next_emission.h"
#include "platform/url_opener.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/commons_qml.h"
#include "webview/web_controller_qml.h"
#include "utils/dialog_util.h"
#include "utils/toast_loading_util.h"

#include <QCoroTask>
#include <QCursor>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include <memory>
#include <optional>
#include <utility>

namespace {

using test_support::centreOf;
using test_support::sceneRect;

// A page under the real overlay layer that counts what reaches it, and two tap targets.
const QByteArray kWindowQml = R"QML(
import QtQuick
import VelmoProxy

Window {
    id: window

    property int pageClicks: 0
    property int pageKeys: 0
    property int pageShortcuts: 0
    property int taps: 0

    width: 1280
    height: 900
    color: "#010102"
    visible: true

    Rectangle {
        objectName: "page"
        anchors.fill: parent
        color: "#010102"
        focus: true
        Keys.onPressed: window.pageKeys++

        MouseArea {
            anchors.fill: parent
            onClicked: window.pageClicks++
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: window.pageShortcuts++
    }

    TapDetector {
        objectName: "tapWithAction"
        x: 100
        y: 600
        padding: 8
        action: () => window.taps++

        Rectangle {
            width: 80
            height: 30
            color: "#4A4750"
        }
    }

    TapDetector {
        objectName: "tapWithoutAction"
        x: 300
        y: 600

        Rectangle {
            width: 80
            height: 30
            color: "#4A4750"
        }
    }

    ConfirmButton {
        objectName: "sampleConfirm"
        x: 500
        y: 600
        text: "Confirm"
        action: () => {}
    }

    CancelButton {
        objectName: "sampleCancel"
        x: 700
        y: 600
        text: "Cancel"
        action: () => {}
    }

    OverlayLayer {
        anchors.fill: parent
        z: 1
    }
}
)QML";

const QString kParagraph = QStringLiteral(
    "We highly value your privacy and data security and are committed to protecting your personal "
    "information. Before using our products, please read the \"User Agreement\" and \"Privacy Policy\" "
    "carefully. Once you agree to and accept all the terms, you can begin using our products and services");
const QString kAuthorization = QStringLiteral(
    "The information we collect is used solely to provide you with VelmoProxy Manager line services and to "
    "enhance your online experience. If you do not accept our terms of service, we regret that we will be "
    "unable to continue providing our services to you");

// Opens when the test says so; actions under test wait for it.
class Gate : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

QCoro::Task<int> waitForGate(Gate* gate, int result) {
    co_await nextEmission(gate, &Gate::opened);
    co_return result;
}

// Keeps what an operation completed with, for a test that goes on clicking meanwhile.
template <class T> using Outcome = std::shared_ptr<std::optional<T>>;

template <class T> Outcome<T> record(QCoro::Task<T> task) {
    auto outcome = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> running, Outcome<T> out) -> QCoro::Task<> {
        *out = co_await std::move(running);
    }(std::move(task), outcome);
    return outcome;
}

using test_support::find;
using test_support::findAll;

QList<QQuickItem*> visibleOnly(const QList<QQuickItem*>& items) {
    QList<QQuickItem*> shown;
    for (QQuickItem* item : items)
        if (item->isVisible())
            shown << item;
    return shown;
}

QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

QString withoutMarkup(QString styled) {
    return styled.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        Registry::global().put<CommonsQml>(new CommonsQml(opener_, nullptr), true);
        Registry::global().put<WebControllerQml>(new WebControllerQml(opener_, nullptr), true);
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine_->setOutputWarningsToStandardError(false);
        connect(engine_.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                // The toast artwork is not part of the build yet.
                if (!warning.toString().contains(QLatin1String("/images/toast_")))
                    warnings_ << warning.toString();
        });
        QQmlComponent component(engine_.get());
        component.setData(kWindowQml, QUrl::fromLocalFile(test_support::homeDir() + "/DialogsWindow.qml"));
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(window_, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        window_->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        artefacts_ = QDir(QCoreApplication::applicationDirPath()).filePath("dialogs_test_artifacts");
        QDir().mkpath(artefacts_);
    }

    void cleanupTestCase() {
        window_.reset();
        engine_.reset();
    }

    void init() {
        opener_.opened.clear();
        opener_.succeeds = true;
        window_->setProperty("pageClicks", 0);
        window_->setProperty("pageKeys", 0);
        window_->setProperty("pageShortcuts", 0);
        window_->setProperty("taps", 0);
        // Away from every target, so no hover is left over from the last case.
        QTest::mouseMove(window_.get(), QPoint(1200, 20));
    }

    void cleanup() {
        while (!DialogUtil::instance()->openDialogs().isEmpty())
            DialogUtil::closeTopmost();
        QTRY_VERIFY(findAll(root(), "modalDialog").isEmpty());
        ToastLoadingUtil::removeAllLoading();
        const QStringList warnings = std::exchange(warnings_, {});
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));
    }

    void toastIsShownOneAtATime() {
        QElapsedTimer sinceFirst;
        ToastLoadingUtil::showToast("Line resource imported successfully");
        sinceFirst.start();
        QQuickItem* toast = find(root(), "toast");
        QVERIFY(toast);
        QVERIFY(toast->isVisible());
        QCOMPARE(textOf(find(toast, "toastMessage")), QString("Line resource imported successfully"));
        QVERIFY(iconOf(toast).endsWith("/images/toast_success.webp"));
        const double height = toast->height();
        QCOMPARE(toast->x(), 709.0);
        // It slides in from 0.7 to 2.8 times its height below the top edge while it fades in.
        QVERIFY2(toast->y() < 2.8 * height, qPrintable(QString::number(toast->y())));
        QTRY_COMPARE(toast->y(), 2.8 * height);
        QCOMPARE(toast->opacity(), 1.0);
        window_->grabWindow().save(artefacts_ + "/toast.png");

        // Clicks around the toast reach the page; a click on the toast itself does not.
        const QRectF box = sceneRect(find(toast, "toastBox"));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(box.left() - 30, box.center().y()));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(box.right() + 30, box.center().y()));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(box.center().x(), box.bottom() + 20));
        QCOMPARE(window_->property("pageClicks").toInt(), 3);
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, box.center().toPoint());
        QCOMPARE(window_->property("pageClicks").toInt(), 3);

        // A second toast, while the first stays, closes the first at once and takes its full time from
        // its own start.
        QTest::qWait(qMax<qint64>(0, 1000 - sinceFirst.elapsed()));
        QVERIFY(toast->isVisible());
        QElapsedTimer sinceSecond;
        ToastLoadingUtil::showToast("Connection failed", ToastType::warn);
        sinceSecond.start();
        QCOMPARE(visibleOnly(findAll(root(), "toast")).size(), 1);
        QCOMPARE(textOf(find(toast, "toastMessage")), QString("Connection failed"));
        QVERIFY(iconOf(toast).endsWith("/images/toast_warn.webp"));
        QVERIFY2(toast->opacity() < 1.0, "the second toast comes in from the start");
        QTRY_COMPARE(toast->y(), 2.8 * toast->height());
        // Still fully up where the first would have gone (300 + 1500 + 300 ms after it came); the check
        // needs a machine that kept up.
        QTest::qWait(qMax<qint64>(0, 2400 - sinceFirst.elapsed()));
        if (sinceSecond.elapsed() < 1700) {
            QVERIFY(toast->isVisible());
            QCOMPARE(toast->opacity(), 1.0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 5000);
        QVERIFY2(sinceSecond.elapsed() >= 2000, qPrintable(QString::number(sinceSecond.elapsed())));
    }

    void toastMessageIsCutAfterTwoLines_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("isCut");

        QTest::newRow("short") << "Copied" << 1 << false;
        QTest::newRow("long") << QString(
                                     "The line could not be reached because the server did not answer in "
                                     "time, so the connection was stopped and nothing was changed on this "
                                     "computer or in the line store")
                              << 2 << true;
        QTest::newRow("one long word") << QString(120, 'W') << 2 << true;
    }

    void toastMessageIsCutAfterTwoLines() {
        QFETCH(QString, message);
        QFETCH(int, lines);
        QFETCH(bool, isCut);
        ToastLoadingUtil::showToast(message);
        QQuickItem* text = find(find(root(), "toast"), "toastMessage");
        QVERIFY(text);
        QCOMPARE(textOf(text), message);
        QTRY_COMPARE(text->property("lineCount").toInt(), lines);
        QCOMPARE(text->property("truncated").toBool(), isCut);
        QVERIFY2(text->width() <= 249, qPrintable(QString::number(text->width())));
        if (isCut)
            QCOMPARE(text->width(), 249.0);
        // The box keeps its padding around the row.
        QQuickItem* box = find(find(root(), "toast"), "toastBox");
        QCOMPARE(box->width(), 16 + 20 + 8 + text->width() + 16);
        QTRY_VERIFY_WITH_TIMEOUT(!find(root(), "toast")->isVisible(), 5000);
    }

    void dialogIsModal() {
        ConfirmDialogOptions options;
        options.cancelText = QStringLiteral("Cancel");
        const Outcome<QVariant> outcome = record(
            DialogUtil::showConfirmDialog(QStringLiteral("Do you confirm to switch the line?"), options));
        QQuickItem* dialog = waitForDialog();
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->opacity(), 1.0);
        QQuickItem* box = find(dialog, "dialogBox");
        QCOMPARE(QPointF(centreOf(box)), QPointF(640, 450));
        QCOMPARE(box->width(), 300.0);
        QCOMPARE(box->property("radius").toDouble(), 12.0);
        QCOMPARE(box->property("color").value<QColor>(), QColor("#2C2A2E"));
        QCOMPARE(find(dialog, "dialogDimming")->property("color").value<QColor>(), QColor(0, 0, 0, 127));
        const QImage shown = window_->grabWindow();
        shown.save(artefacts_ + "/confirm_dialog.png");
        // The page shows through the dimming layer: the sample confirm button's #9540FF at half strength.
        const QColor dimmed = shown.pixelColor(centreOf(find(root(), "sampleConfirm")) + QPoint(-30, 0));
        QVERIFY2(qAbs(dimmed.red() - 149 * 128 / 255) <= 3 && qAbs(dimmed.blue() - 255 * 128 / 255) <= 3,
                 qPrintable(dimmed.name()));

        // Outside the box, on the box's own background, Escape and the window's shortcut: nothing closes
        // it and nothing reaches the page.
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseClick(window_.get(), Qt::RightButton, {}, QPoint(1200, 850));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {},
                          sceneRect(box).topLeft().toPoint() + QPoint(6, 6));
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        QTest::keyClick(window_.get(), Qt::Key_Back);
        QTest::keyClick(window_.get(), Qt::Key_Space);
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centreOf(find(root(), "tapWithAction")));
        QTest::qWait(400);
        QCOMPARE(DialogUtil::instance()->openDialogs().size(), 1);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->opacity(), 1.0);
        QVERIFY(!outcome->has_value());
        QCOMPARE(window_->property("pageClicks").toInt(), 0);
        QCOMPARE(window_->property("pageKeys").toInt(), 0);
        QCOMPARE(window_->property("pageShortcuts").toInt(), 0);
        QCOMPARE(window_->property("taps").toInt(), 0);

        clickButton(dialog, "dialogCancelButton");
        QTRY_VERIFY(outcome->has_value());
        QVERIFY(!outcome->value().isValid());
        // It fades out, then leaves; the page has the keyboard again.
        QTRY_VERIFY(findAll(root(), "modalDialog").isEmpty());
        QVERIFY(find(root(), "page")->hasActiveFocus());
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(window_->property("pageClicks").toInt(), 1);
    }

    void confirmDialogButtons_data() {
        QTest::addColumn<std::optional<QString>>("cancelText");
        QTest::addColumn<QString>("confirmText");
        QTest::addColumn<QStringList>("shownButtons");
        QTest::addColumn<QString>("pressed");

        QTest::newRow("default confirm only")
            << std::optional<QString>() << QString() << QStringList{"Confirm"} << "dialogConfirmButton";
        QTest::newRow("own confirm text")
            << std::optional<QString>() << "OK" << QStringList{"OK"} << "dialogConfirmButton";
        QTest::newRow("cancel then confirm, cancel pressed")
            << std::optional<QString>("Cancel") << QString() << QStringList{"Cancel", "Confirm"}
            << "dialogCancelButton";
        QTest::newRow("cancel then confirm, confirm pressed")
            << std::optional<QString>("Not Now") << "Yes" << QStringList{"Not Now", "Yes"}
            << "dialogConfirmButton";
    }

    // Without actions of their own both buttons close the dialog, and it completes with no value.
    void confirmDialogButtons() {
        QFETCH(std::optional<QString>, cancelText);
        QFETCH(QString, confirmText);
        QFETCH(QStringList, shownButtons);
        QFETCH(QString, pressed);
        ConfirmDialogOptions options;
        options.cancelText = cancelText;
        if (!confirmText.isEmpty())
            options.confirmText = confirmText;
        const Outcome<QVariant> outcome = record(DialogUtil::showConfirmDialog("Delete the lines?", options));
        QQuickItem* dialog = waitForDialog();
        QVERIFY(dialog);
        QQuickItem* box = find(dialog, "dialogBox");

        QList<QQuickItem*> buttons;
        for (const QString& name : {QString("dialogCancelButton"), QString("dialogConfirmButton")})
            if (QQuickItem* button = find(dialog, name); button && button->isVisible())
                buttons << button;
        QStringList labels;
        for (QQuickItem* button : buttons)
            labels << button->property("text").toString();
        QCOMPARE(labels, shownButtons);
        // Narrow form: 28 high, 100 wide, the last 24 from the box's right edge, 16 between them.
        for (QQuickItem* button : buttons)
            QCOMPARE(button->size(), QSizeF(100, 28));
        QCOMPARE(sceneRect(buttons.last()).right(), sceneRect(box).right() - 24);
        QCOMPARE(sceneRect(buttons.last()).bottom(), sceneRect(box).bottom() - 24);
        if (buttons.size() == 2)
            QCOMPARE(sceneRect(buttons.last()).left() - sceneRect(buttons.first()).right(), 16.0);

        clickButton(dialog, pressed);
        QTRY_VERIFY(outcome->has_value());
        QVERIFY(!outcome->value().isValid());
        QVERIFY(DialogUtil::instance()->openDialogs().isEmpty());
    }

    // A given action replaces the default: the dialog stays until the action (or anyone) closes it.
    void givenActionReplacesTheDefault() {
        int confirmed = 0;
        ConfirmDialogOptions options;
        options.cancelText = QStringLiteral("Cancel");
        options.onConfirm = [&confirmed] { ++confirmed; };
        options.onCancel = [] { DialogUtil::closeTopmost(QStringLiteral("cancelled")); };
        const Outcome<QVariant> outcome = record(DialogUtil::showConfirmDialog("Update now?", options));
        QQuickItem* dialog = waitForDialog();
        QVERIFY(dialog);

        clickButton(dialog, "dialogConfirmButton");
        QCOMPARE(confirmed, 1);
        QTest::qWait(50);
        QVERIFY(!outcome->has_value());
        QCOMPARE(DialogUtil::instance()->openDialogs().size(), 1);

        // The same path as the buttons, without the pointer.
        const int id = DialogUtil::instance()->openDialogs().first().id;
        DialogUtil::instance()->pressConfirm(id);
        QCOMPARE(confirmed, 2);
        DialogUtil::instance()->pressCancel(id);
        QTRY_VERIFY(outcome->has_value());
        QCOMPARE(outcome->value(), QVariant(QStringLiteral("cancelled")));
        // A late press on the closed dialog does nothing.
        DialogUtil::instance()->pressConfirm(id);
        QCOMPARE(confirmed, 2);
    }

    void stackedDialogsCloseTopmostFirst() {
        // Any content, at its own maximum width, closed only by whoever closes the topmost dialog.
        const DialogContent content{QUrl("qrc:/qt/qml/VelmoProxy/pages/widgets/ConfirmMessage.qml"),
                                    {{"message", "First"}}};
        const Outcome<QVariant> lower = record(DialogUtil::_showDialog(content, 360));
        QQuickItem* first = waitForDialog();
        QVERIFY(first);
        QCOMPARE(find(first, "dialogBox")->width(), 360.0);
        QCOMPARE(textOf(find(first, "confirmMessage")), QString("First"));
        const Outcome<QVariant> upper = record(DialogUtil::showConfirmDialog("Second"));
        QTRY_COMPARE(visibleOnly(findAll(root(), "modalDialog")).size(), 2);
        QQuickItem* second = topDialog();
        QVERIFY(second != first);
        QCOMPARE(textOf(find(second, "confirmMessage")), QString("Second"));

        // The upper one closes first; the lower one stays open under it.
        clickButton(second, "dialogConfirmButton");
        QTRY_VERIFY(upper->has_value());
        QVERIFY(!lower->has_value());
        QCOMPARE(DialogUtil::instance()->openDialogs().size(), 1);
        DialogUtil::closeTopmost(7);
        QTRY_VERIFY(lower->has_value());
        QCOMPARE(lower->value(), QVariant(7));
        // Nothing open: closing does nothing.
        DialogUtil::closeTopmost(8);
        QVERIFY(DialogUtil::instance()->openDialogs().isEmpty());
    }

    void longMessageIsCutAfterTwentyLines() {
        QStringList lines;
        for (int i = 1; i <= 25; ++i)
            lines << QString("Line %1").arg(i);
        const Outcome<QVariant> outcome = record(DialogUtil::showConfirmDialog(lines.join('\n')));
        QQuickItem* dialog = waitForDialog();
        QVERIFY(dialog);
        QQuickItem* message = find(dialog, "confirmMessage");
        QCOMPARE(message->property("lineCount").toInt(), 20);
        QVERIFY(message->property("truncated").toBool());
        QCOMPARE(message->property("color").value<QColor>(), QColor("#CCCCCC"));
        // The box grows with the 20 lines it shows and no further.
        QQuickItem* box = find(dialog, "dialogBox");
        QCOMPARE(box->height(), 24 + message->height() + 24 + 24 + 28 + 24);
        const double lineHeight = message->height() / 20;
        QVERIFY2(lineHeight > 10 && lineHeight < 30, qPrintable(QString::number(lineHeight)));
    }

    void wideConfirmWidget() {
        ConfirmWidgetOptions options;
        options.cancelText = QStringLiteral("Not Now");
        options.confirmWidth = 179;
        options.cancelWidth = 120;
        const DialogContent content{QUrl("qrc:/qt/qml/VelmoProxy/pages/widgets/ConfirmMessage.qml"),
                                    {{"message", "A newer version is ready."}}};
        const Outcome<QVariant> outcome = record(DialogUtil::showConfirmWidget(
            content, "Try the New Version", {}, QString("New Version!"), options));
        QQuickItem* dialog = waitForDialog();
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->opacity(), 1.0);
        QQuickItem* box = find(dialog, "dialogBox");
        QCOMPARE(box->width(), 480.0);
        QQuickItem* title = find(dialog, "dialogTitle");
        QCOMPARE(textOf(title), QString("New Version!"));
        QCOMPARE(title->property("color").value<QColor>(), QColor("#FFFFFF"));
        QCOMPARE(title->property("font").value<QFont>().pixelSize(), 16);
        QCOMPARE(title->property("font").value<QFont>().weight(), QFont::Medium);
        QCOMPARE(sceneRect(title).topLeft() - sceneRect(box).topLeft(), QPointF(24, 24));
        QCOMPARE(title->width(), 480.0 - 48);
        QVERIFY(title->height() >= 32);
        QQuickItem* message = find(dialog, "confirmMessage");
        QCOMPARE(sceneRect(message).left() - sceneRect(box).left(), 24.0);
        QCOMPARE(sceneRect(message).top() - sceneRect(title).bottom(), 24.0);
        QCOMPARE(message->width(), 480.0 - 48);
        QCOMPARE(find(dialog, "dialogCancelButton")->size(), QSizeF(120, 40));
        QCOMPARE(find(dialog, "dialogConfirmButton")->size(), QSizeF(179, 40));
        window_->grabWindow().save(artefacts_ + "/wide_dialog.png");

        clickButton(dialog, "dialogConfirmButton");
        QTRY_VERIFY(outcome->has_value());
        QVERIFY(!outcome->value().isValid());
    }

    void privacySequence_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("agreed");

        QTest::newRow("Agree") << QStringList{"Agree"} << true;
        QTest::newRow("Disagree, Agree") << QStringList{"Disagree", "Agree"} << true;
        QTest::newRow("Disagree, Disagree, Agree") << QStringList{"Disagree", "Disagree", "Agree"} << true;
        QTest::newRow("Disagree, Disagree, Decline and Exit")
            << QStringList{"Disagree", "Disagree", "Decline and Exit"} << false;
    }

    void privacySequence() {
        QFETCH(QStringList, answers);
        QFETCH(bool, agreed);
        struct Step {
            QString title;
            QString content;
            QString cancel;
            double cancelWidth;
        };
        const QList<Step> steps = {
            {"Welcome to VelmoProxy Manager!", kParagraph, "Disagree", 100},
            {"Confirm Authorization", kAuthorization, "Disagree", 100},
            {"Welcome to VelmoProxy Manager!", kParagraph, "Decline and Exit", 150},
        };

        const Outcome<bool> outcome = record(DialogUtil::showSplashPrivacyDialog());
        int previous = -1;
        for (int i = 0; i < answers.size(); ++i) {
            QTRY_VERIFY(topDialog() && topDialog()->property("dialogId").toInt() != previous);
            QQuickItem* dialog = topDialog();
            QCOMPARE(DialogUtil::instance()->openDialogs().size(), 1);
            QCOMPARE(find(dialog, "dialogBox")->width(), 480.0);
            QCOMPARE(textOf(find(dialog, "dialogTitle")), steps[i].title);
            QQuickItem* paragraph = find(dialog, "privacyParagraph");
            const QString content =
                paragraph ? withoutMarkup(textOf(paragraph)) : textOf(find(dialog, "confirmMessage"));
            QCOMPARE(content, steps[i].content);
            QQuickItem* cancel = find(dialog, "dialogCancelButton");
            QQuickItem* confirm = find(dialog, "dialogConfirmButton");
            QCOMPARE(cancel->property("text").toString(), steps[i].cancel);
            QCOMPARE(cancel->size(), QSizeF(steps[i].cancelWidth, 40));
            QCOMPARE(confirm->property("text").toString(), QString("Agree"));
            QCOMPARE(confirm->size(), QSizeF(100, 40));
            QVERIFY(!outcome->has_value());
            if (i == 0) {
                QTRY_COMPARE(dialog->opacity(), 1.0);
                window_->grabWindow().save(artefacts_ + "/privacy_dialog.png");
            }

            previous = dialog->property("dialogId").toInt();
            clickButton(dialog, answers[i] == "Agree" ? "dialogConfirmButton" : "dialogCancelButton");
        }
        QTRY_VERIFY(outcome->has_value());
        QCOMPARE(outcome->value(), agreed);
        QTest::qWait(50);
        QVERIFY2(DialogUtil::instance()->openDialogs().isEmpty(), "no further dialog follows");
    }

    void privacyLinksOpenThePagesAndKeepTheDialog() {
        const AppConfig before = AppConfig::current();
        AppConfig config = before;
        config.apiBaseUrl = QUrl("https://user:secret@127.0.0.1:8931/api/v2?lang=en");
        AppConfig::setCurrent(config);
        RecordingUrlOpener& opener = opener_;

        const Outcome<bool> outcome = record(DialogUtil::showSplashPrivacyDialog());
        QQuickItem* dialog = waitForDialog();
        AppConfig::setCurrent(before);
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->opacity(), 1.0);
        QQuickItem* paragraph = find(dialog, "privacyParagraph");
        QVERIFY(paragraph);
        QCOMPARE(paragraph->property("color").value<QColor>(), QColor("#CCCCCC"));

        const QPoint userAgreement = linkPoint(paragraph, "userAgreement");
        const QPoint privacyPolicy = linkPoint(paragraph, "privacyPolicy");
        QVERIFY(!userAgreement.isNull() && !privacyPolicy.isNull());
        // The links are drawn in the link colour (their underline in it, whole).
        const QImage shown = window_->grabWindow();
        for (const QPoint& link : {userAgreement, privacyPolicy}) {
            bool hasLinkColour = false;
            for (int y = link.y() - 12; y <= link.y() + 12 && !hasLinkColour; ++y)
                for (int x = link.x() - 20; x <= link.x() + 20 && !hasLinkColour; ++x)
                    hasLinkColour = shown.pixelColor(x, y) == QColor("#BC86FF");
            QVERIFY(hasLinkColour);
        }

        QTest::mouseMove(window_.get(), userAgreement);
        QTRY_COMPARE(window_->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(window_.get(), centreOf(paragraph) + QPoint(0, paragraph->height() / 2 - 2));
        QTRY_COMPARE(window_->cursor().shape(), Qt::ArrowCursor);

        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, userAgreement);
        QTRY_COMPARE(opener.opened, QList<QUrl>{QUrl("https://127.0.0.1:8931/user-agreement")});
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, privacyPolicy);
        QTRY_COMPARE(opener.opened.size(), 2);
        QCOMPARE(opener.opened.last(), QUrl("https://127.0.0.1:8931/privacy-policy"));
        // A click on the plain words opens nothing.
        QTest::mouseClick(window_.get(), Qt::LeftButton, {},
                          sceneRect(paragraph).topLeft().toPoint() + QPoint(3, 8));
        QTest::qWait(50);
        QCOMPARE(opener.opened.size(), 2);

        QCOMPARE(topDialog(), dialog);
        QCOMPARE(DialogUtil::instance()->openDialogs().size(), 1);
        QVERIFY(!outcome->has_value());
        clickButton(dialog, "dialogConfirmButton");
        QTRY_VERIFY(outcome->has_value());
        QCOMPARE(outcome->value(), true);
    }

    void performUnderTheIndicator_data() {
        QTest::addColumn<bool>("withLoading");
        QTest::newRow("with the indicator") << true;
        QTest::newRow("without") << false;
    }

    void performUnderTheIndicator() {
        QFETCH(bool, withLoading);
        QQuickItem* indicator = find(root(), "loadingIndicator");
        QVERIFY(indicator);
        QVERIFY(!indicator->isVisible());
        Gate gate;
        const Outcome<int> outcome =
            record(ToastLoadingUtil::perform<int>([&gate] { return waitForGate(&gate, 42); }, withLoading));

        QCOMPARE(indicator->isVisible(), withLoading);
        if (withLoading) {
            QCOMPARE(indicator->size(), QSizeF(1280, 900));
            QVERIFY(qAbs(indicator->property("color").value<QColor>().alphaF() - 0.26) < 0.002);
            QQuickItem* spinner = find(indicator, "loadingSpinner");
            QCOMPARE(QPointF(centreOf(spinner)), QPointF(640, 450));
        }
        // Under the indicator clicks reach nothing, and a click does not remove it.
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centreOf(find(root(), "tapWithAction")));
        QCOMPARE(window_->property("pageClicks").toInt(), withLoading ? 0 : 1);
        QCOMPARE(window_->property("taps").toInt(), withLoading ? 0 : 1);
        QTest::qWait(100);
        QCOMPARE(indicator->isVisible(), withLoading);
        QVERIFY(!outcome->has_value());

        emit gate.opened();
        QTRY_VERIFY(outcome->has_value());
        QCOMPARE(outcome->value(), 42);
        QVERIFY(!indicator->isVisible());
    }

    void twoPerformsAtOnce() {
        QQuickItem* indicator = find(root(), "loadingIndicator");
        Gate first;
        Gate second;
        const Outcome<int> a =
            record(ToastLoadingUtil::perform<int>([&first] { return waitForGate(&first, 1); }));
        const Outcome<int> b =
            record(ToastLoadingUtil::perform<int>([&second] { return waitForGate(&second, 2); }));
        QVERIFY(indicator->isVisible());

        // The first to finish removes the indicators of both.
        emit second.opened();
        QTRY_VERIFY(b->has_value());
        QVERIFY(!indicator->isVisible());
        QVERIFY(!a->has_value());
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(window_->property("pageClicks").toInt(), 1);

        emit first.opened();
        QTRY_VERIFY(a->has_value());
        QCOMPARE(a->value(), 1);
        QCOMPARE(b->value(), 2);
        QVERIFY(!indicator->isVisible());
    }

    void tapDetector_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("taps");

        QTest::newRow("click") << "click" << 1;
        QTest::newRow("click on the padding") << "padding" << 1;
        QTest::newRow("press, move one pixel, release") << "nudge" << 0;
        QTest::newRow("press, move away and back, release") << "away and back" << 0;
        QTest::newRow("press, release elsewhere on it") << "release elsewhere" << 0;
        QTest::newRow("long press") << "long press" << 1;
        QTest::newRow("double click") << "double click" << 2;
    }

    void tapDetector() {
        QFETCH(QString, gesture);
        QFETCH(int, taps);
        QQuickItem* target = find(root(), "tapWithAction");
        QVERIFY(target);
        QCOMPARE(target->size(), QSizeF(80 + 16, 30 + 16));
        const QPoint centre = centreOf(target);
        QWindow* window = window_.get();
        if (gesture == "click") {
            QTest::mouseClick(window, Qt::LeftButton, {}, centre);
        } else if (gesture == "padding") {
            QTest::mouseClick(window, Qt::LeftButton, {},
                              sceneRect(target).topLeft().toPoint() + QPoint(3, 3));
        } else if (gesture == "nudge") {
            QTest::mousePress(window, Qt::LeftButton, {}, centre);
            QTest::mouseMove(window, centre + QPoint(1, 0));
            QTest::mouseRelease(window, Qt::LeftButton, {}, centre + QPoint(1, 0));
        } else if (gesture == "away and back") {
            QTest::mousePress(window, Qt::LeftButton, {}, centre);
            QTest::mouseMove(window, centre + QPoint(20, 5));
            QTest::mouseMove(window, centre);
            QTest::mouseRelease(window, Qt::LeftButton, {}, centre);
        } else if (gesture == "release elsewhere") {
            QTest::mousePress(window, Qt::LeftButton, {}, centre);
            QTest::mouseRelease(window, Qt::LeftButton, {}, centre + QPoint(10, 0));
        } else if (gesture == "long press") {
            QTest::mousePress(window, Qt::LeftButton, {}, centre);
            QTest::qWait(1500);
            QTest::mouseRelease(window, Qt::LeftButton, {}, centre);
        } else if (gesture == "double click") {
            QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
        }
        QTest::qWait(20);
        QCOMPARE(window_->property("taps").toInt(), taps);
        // The detector is opaque: the page below never gets the press.
        QCOMPARE(window_->property("pageClicks").toInt(), 0);
    }

    void tapDetectorCursorAndFeedback() {
        QQuickItem* withAction = find(root(), "tapWithAction");
        QQuickItem* withoutAction = find(root(), "tapWithoutAction");

        QTest::mouseMove(window_.get(), centreOf(withAction));
        QTRY_COMPARE(window_->cursor().shape(), Qt::PointingHandCursor);
        QTRY_VERIFY(withAction->property("hovered").toBool());

        QTest::mouseMove(window_.get(), centreOf(withoutAction));
        QTRY_COMPARE(window_->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!withAction->property("hovered").toBool());
        QTest::qWait(50);
        QVERIFY(!withoutAction->property("hovered").toBool());
        QTest::mousePress(window_.get(), Qt::LeftButton, {}, centreOf(withoutAction));
        QVERIFY(!withoutAction->property("pressed").toBool());
        QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, centreOf(withoutAction));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centreOf(withoutAction));
        QCOMPARE(window_->property("taps").toInt(), 0);
        QCOMPARE(window_->property("pageClicks").toInt(), 0);
    }

    void standardButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("hoveredFill");
        QTest::addColumn<QColor>("hoveredEdge");
        QTest::addColumn<int>("weight");

        QTest::newRow("confirm") << "sampleConfirm" << QColor("#9540FF") << QColor("#7415E9")
                                 << QColor("#7415E9") << int(QFont::Medium);
        QTest::newRow("cancel") << "sampleCancel" << QColor("#4A4750") << QColor("#2C2A2E")
                                << QColor("#4A4750") << int(QFont::Normal);
    }

    void standardButtons() {
        QFETCH(QString, button);
        QFETCH(QColor, fill);
        QFETCH(QColor, hoveredFill);
        QFETCH(QColor, hoveredEdge);
        QFETCH(int, weight);
        QQuickItem* item = find(root(), button);
        QVERIFY(item);
        QCOMPARE(item->size(), QSizeF(100, 40));
        const QString kind = button == "sampleConfirm" ? "confirm" : "cancel";
        QQuickItem* label = find(item, kind + "ButtonLabel");
        QCOMPARE(find(item, kind + "ButtonFill")->property("radius").toDouble(), 20.0);
        QCOMPARE(textOf(label), button == "sampleConfirm" ? QString("Confirm") : QString("Cancel"));
        QCOMPARE(label->property("color").value<QColor>(), QColor("#FFFFFF"));
        QCOMPARE(label->property("font").value<QFont>().pixelSize(), 14);
        QCOMPARE(int(label->property("font").value<QFont>().weight()), weight);

        // Read from the screen: inside the pill clear of the label, and the middle of its top edge.
        const QPoint topLeft = sceneRect(item).topLeft().toPoint();
        const QPoint inside = topLeft + QPoint(12, 20);
        const QPoint edge = topLeft + QPoint(50, 0);
        QImage shown = window_->grabWindow();
        QCOMPARE(shown.pixelColor(inside), fill);
        QCOMPARE(shown.pixelColor(edge), fill);

        QTest::mouseMove(window_.get(), centreOf(item));
        QTRY_VERIFY(item->property("hovered").toBool());
        shown = window_->grabWindow();
        QCOMPARE(shown.pixelColor(inside), hoveredFill);
        QCOMPARE(shown.pixelColor(edge), hoveredEdge);

        QTest::mouseMove(window_.get(), QPoint(1200, 20));
        QTRY_VERIFY(!item->property("hovered").toBool());
        QCOMPARE(window_->grabWindow().pixelColor(inside), fill);
    }

private:
    QQuickItem* root() const { return window_->contentItem(); }

    QQuickItem* topDialog() const {
        QQuickItem* top = nullptr;
        for (QQuickItem* dialog : findAll(root(), "modalDialog"))
            if (dialog->isVisible() && !dialog->property("closing").toBool())
                top = dialog;
        return top;
    }

    QQuickItem* waitForDialog() const {
        QQuickItem* dialog = nullptr;
        // Once it has faded in, as a person would see it.
        const bool shown =
            QTest::qWaitFor([&] { return (dialog = topDialog()) != nullptr && dialog->opacity() == 1.0; });
        return shown ? dialog : nullptr;
    }

    void clickButton(QQuickItem* dialog, const QString& objectName) {
        QQuickItem* button = find(dialog, objectName);
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centreOf(button));
    }

    static QString iconOf(QQuickItem* toast) {
        const QUrl source = find(toast, "toastIcon")->property("source").toUrl();
        // Beside the executable, not compiled in.
        if (!source.isLocalFile() ||
            !source.toLocalFile().startsWith(QCoreApplication::applicationDirPath() + "/images/"))
            return QString();
        return source.toString();
    }

    // A point in the middle of where the paragraph draws `link`.
    QPoint linkPoint(QQuickItem* text, const QString& link) const {
        QList<QPointF> hits;
        for (qreal y = 1; y < text->height(); y += 2)
            for (qreal x = 1; x < text->width(); x += 2) {
                QString at;
                QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, at), Q_ARG(qreal, x),
                                          Q_ARG(qreal, y));
                if (at == link)
                    hits << QPointF(x, y);
            }
        if (hits.isEmpty())
            return {};
        return text->mapToScene(hits.at(hits.size() / 2)).toPoint();
    }

    std::unique_ptr<QQmlEngine> engine_;
    // The screens' opener: each test starts with an empty record (init).
    RecordingUrlOpener opener_;
    std::unique_ptr<QQuickWindow> window_;
    QStringList warnings_;
    QString artefacts_;
};

VELMO_TEST_MAIN(DialogsTest, QGuiApplication)
#include "dialogs_test.moc"
