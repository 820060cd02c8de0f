/*
 * Drives the update prompt from end to end: a canned API answer is fed to the version check, and
 * the dialog this raises is read, measured and clicked in a real QML window. The engine, window,
 * server and URL opener are built once and shared by the test functions. Before a test the
 * recorded links and the remembered version are reset; after it any open dialogs are closed and
 * collected QML warnings become a failure. Texts and pixel distances are compared exactly, so a
 * change to the dialog's wording or layout has to be matched here.
 */
#include "binding/registry.h"
#include "canned_api_server.h"
#include "http/http.h"
#include "platform/url_opener.h"
#include "services/device_service.h"
#include "test_support.h"
#include "utils/commons_qml.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"
#include "utils/version_checker_util.h"
#include "utils/version_checker_util_qml.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>

#include <memory>

using namespace std::chrono_literals;

namespace {

using test_support::sceneRect;

// The overlay layer is the window's one child, so a modalDialog found below the content item was
// put there by the check under test.
const QByteArray kWindowQml = "import QtQuick\n"
                              "import VelmoProxy\n"
                              "Window {\n"
                              "    width: 1280\n"
                              "    height: 900\n"
                              "    color: \"#010102\"\n"
                              "    visible: true\n"
                              "    OverlayLayer { anchors.fill: parent }\n"
                              "}\n";

const QString kAddress = QStringLiteral("https://www.seller.example/download/VelmoProxy-1.3.0-setup.exe");
// Two short lines: the optional prompt's test expects a lineCount of 2, so neither may grow long
// enough to wrap.
const QString kNotes = QStringLiteral("1. Faster latency test for large groups\n2. Minor fixes");

// Builds the data part of the server's answer. A forceUpdate of 0 leads to the prompt with a Not
// Now button, 1 to the one that cannot be dismissed.
QJsonObject record(const QString& version, int forceUpdate, const QString& notes = kNotes) {
    return QJsonObject{{"id", 12},
                       {"version", version},
                       {"address", kAddress},
                       {"content", notes},
                       {"forceUpdate", forceUpdate}};
}

using test_support::find;
using test_support::findAll;

// A missing item yields an empty string, so it shows up as a failed comparison instead of a crash.
QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

} // namespace

class UpdatePromptTest : public QObject {
    Q_OBJECT

    CannedApiServer _api;
    std::unique_ptr<QQmlEngine> _engine;
    // The screens' opener: each test starts with an empty record (init).
    RecordingUrlOpener opener_;
    // Declared after the engine so that the members' reverse destruction also takes the window
    // first.
    std::unique_ptr<QQuickWindow> _window;
    // Filled by the engine's warnings signal and read in cleanup. It is not emptied between tests,
    // so one warning fails the later cleanups as well.
    QStringList _warnings;
    QString _artefacts;

    QQuickItem* root() const { return _window->contentItem(); }

    // The dialog on screen, once it has faded in.
    QQuickItem* shownDialog() {
        QQuickItem* dialog = nullptr;
        // QTRY_VERIFY leaves the enclosing function with a bare return when it fails, which a
        // function returning a pointer cannot contain; the lambda takes that return. If no dialog
        // was found, the caller gets null and has to stop by itself.
        [&] { QTRY_VERIFY((dialog = find(root(), "modalDialog")) && dialog->opacity() == 1.0); }();
        return dialog;
    }

    void click(QQuickItem* item) {
        // Sent to the window, not to the item, so the press takes the normal delivery path and an
        // item lying on top would catch it.
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, sceneRect(item).center().toPoint());
    }

    void offer(const QJsonObject& data, bool isStartup) {
        // The answer has to be in place before the check asks for it. waitFor then runs an event
        // loop until the check ends, which lets the network reply arrive.
        _api.answerData(data);
        QCoro::waitFor(VersionCheckerUtil::checkUpdate(opener_, isStartup));
    }

private Q_SLOTS:
    void initTestCase() {
        // Both helpers get the recording opener, so a download link lands in opener_.opened and no
        // browser starts. They are registered before the engine loads any QML.
        Registry::global().put<CommonsQml>(new CommonsQml(opener_, nullptr), true);
        Registry::global().put<VersionCheckerUtilQml>(new VersionCheckerUtilQml(opener_, nullptr), true);
        QVERIFY(_api.listen());
        QCoro::waitFor(SettingsStore::global().open(QStringLiteral("VelmoProxy")));
        // The device facts carry 1.2.0, lower than the 1.3.0 the tests offer. The service must be
        // ready before the first request, because the API identity below is taken from it.
        QCoro::waitFor(Registry::global().putAsync<DeviceService>(
            [] {
                return (new DeviceService(nullptr, DeviceFacts{true, QStringLiteral("1.2.0")}))->init();
            },
            true));
        ApiClientOptions options;
        options.baseUrl = _api.baseUrl();
        // A callback, so the service is looked up when the identity is needed and not while the
        // options are filled in.
        options.identity = [] { return DeviceService::to()->apiIdentity(); };
        options.connectTimeout = 2s;
        options.receiveTimeout = 2s;
        configureApiClient(options);

        _engine = std::make_unique<QQmlEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The handler below collects the warnings instead; it is connected before the window is
        // created so that loading problems count too.
        _engine->setOutputWarningsToStandardError(false);
        connect(_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                // The toast is not under test here, and its artwork is not part of the build yet.
                if (!warning.url().fileName().startsWith(QLatin1String("Toast.qml")))
                    _warnings << warning.toString();
        });
        QQmlComponent component(_engine.get());
        // The text is compiled from memory; the URL merely serves as its base address and as the
        // name shown in error messages.
        component.setData(kWindowQml,
                          QUrl::fromLocalFile(test_support::homeDir() + "/UpdatePromptWindow.qml"));
        _window.reset(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _artefacts = QDir(QCoreApplication::applicationDirPath()).filePath("update_prompt_test_artifacts");
        QDir().mkpath(_artefacts);
    }

    void cleanupTestCase() {
        // The window goes before the engine its QML runs in, and the registry is emptied last,
        // when no QML remains that could use its objects.
        _window.reset();
        _engine.reset();
        Registry::global().clear();
    }

    void init() {
        opener_.opened.clear();
        opener_.succeeds = true;
        // Null forgets a version declined in an earlier test, which could otherwise silence a
        // start-up offer of the same 1.3.0.
        SettingsStore::global().write(settings::ignoredVersion().key(), QJsonValue::Null);
    }

    void cleanup() {
        // The loop relies on closeTopmost shortening the list of open dialogs. The forced prompt,
        // which its own test leaves open, is also closed here.
        while (!DialogUtil::instance()->openDialogs().isEmpty())
            DialogUtil::closeTopmost();
        // A closed dialog's item can outlive the call while it fades, and the next test must not
        // find it.
        QTRY_VERIFY(findAll(root(), "modalDialog").isEmpty());
        QVERIFY2(_warnings.isEmpty(), qPrintable(_warnings.join("\n")));
    }

    void optionalPromptReadsAndNotNowRemembers() {
        RecordingUrlOpener& opener = opener_;
        offer(record("1.3.0", 0), true);
        QQuickItem* dialog = shownDialog();
        QVERIFY(dialog);

        QCOMPARE(textOf(find(dialog, "dialogTitle")), QStringLiteral("New Version, Fresh Experience!"));
        QQuickItem* versionLabel = find(dialog, "updateVersionLabel");
        QQuickItem* version = find(dialog, "updateVersionText");
        QQuickItem* notesLabel = find(dialog, "updateNotesLabel");
        QQuickItem* notes = find(dialog, "updateNotesText");
        QCOMPARE(textOf(versionLabel), QStringLiteral("Latest Version:"));
        QCOMPARE(textOf(version), QStringLiteral("1.3.0"));
        QCOMPARE(textOf(notesLabel), QStringLiteral("What's New:"));
        QCOMPARE(textOf(notes), kNotes);
        QCOMPARE(notes->property("lineCount").toInt(), 2);
        // The version 8 right of its label; the notes' label 16 below, the notes 8 below that.
        QCOMPARE(sceneRect(version).left() - sceneRect(versionLabel).right(), 8.0);
        QCOMPARE(sceneRect(notesLabel).top() - sceneRect(versionLabel).bottom(), 16.0);
        QCOMPARE(sceneRect(notes).top() - sceneRect(notesLabel).bottom(), 8.0);
        // Two lines of notes fit, so there is nothing to scroll.
        QVERIFY(!find(dialog, "updateContentScrollBar")->isVisible());

        QQuickItem* notNow = find(dialog, "dialogCancelButton");
        QQuickItem* tryIt = find(dialog, "dialogConfirmButton");
        QVERIFY(notNow->isVisible());
        QCOMPARE(textOf(notNow), QStringLiteral("Not Now"));
        QCOMPARE(textOf(tryIt), QStringLiteral("Try the New Version"));
        QCOMPARE(tryIt->width(), 179.0);
        _window->grabWindow().save(_artefacts + "/optional_prompt.png");

        click(notNow);
        QTRY_VERIFY(findAll(root(), "modalDialog").isEmpty());
        QVERIFY(opener.opened.isEmpty());
        // The version itself is remembered, not a mere yes or no.
        QCOMPARE(settings::ignoredVersion().read(), QStringLiteral("1.3.0"));

        // Declined: the next start-up check stays quiet.
        offer(record("1.3.0", 0), true);
        // An absence cannot be polled for, so a fixed pause gives a wrongly raised dialog time to
        // appear.
        QTest::qWait(100);
        QVERIFY(findAll(root(), "modalDialog").isEmpty());
    }

    void tryTheNewVersionClosesAndOpensTheDownload() {
        RecordingUrlOpener& opener = opener_;
        offer(record("1.3.0", 0), false);
        QQuickItem* dialog = shownDialog();
        QVERIFY(dialog);
        click(find(dialog, "dialogConfirmButton"));
        QTRY_VERIFY(findAll(root(), "modalDialog").isEmpty());
        // Comparing the whole list also proves that the link was opened once.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(kAddress)});
    }

    void forcedPromptStaysOpen() {
        RecordingUrlOpener& opener = opener_;
        offer(record("1.3.0", 1), true);
        QQuickItem* dialog = shownDialog();
        QVERIFY(dialog);
        QVERIFY(!find(dialog, "dialogCancelButton")->isVisible());
        QQuickItem* updateNow = find(dialog, "dialogConfirmButton");
        QCOMPARE(textOf(updateNow), QStringLiteral("Update Now"));
        QCOMPARE(updateNow->width(), 135.0);
        _window->grabWindow().save(_artefacts + "/forced_prompt.png");

        // Two clicks must give two openings: the first one may neither close the dialog nor
        // disable its button.
        click(updateNow);
        click(updateNow);
        QCOMPARE(opener.opened, (QList<QUrl>{QUrl(kAddress), QUrl(kAddress)}));
        QTest::keyClick(_window.get(), Qt::Key_Escape);
        // Long enough for a dialog that did react to Escape to fade out and be missed by the count
        // below.
        QTest::qWait(400);
        QCOMPARE(findAll(root(), "modalDialog").size(), 1);
        QVERIFY(find(root(), "modalDialog")->isVisible());
    }

    void longNotesScroll() {
        // Enough lines to overflow the dialog, each short enough to stay on one row, since
        // lineCount must come out as 60.
        QStringList lines;
        for (int i = 1; i <= 60; ++i)
            lines << QStringLiteral("%1. An improvement worth a line of its own").arg(i);
        offer(record("1.3.0", 0, lines.join('\n')), false);
        QQuickItem* dialog = shownDialog();
        QVERIFY(dialog);
        QQuickItem* content = find(dialog, "updateContent");
        QQuickItem* scrollBar = find(dialog, "updateContentScrollBar");
        QCOMPARE(content->height(), 364.0);
        QVERIFY(scrollBar->isVisible());
        QCOMPARE(scrollBar->width(), 4.0);
        QCOMPARE(find(dialog, "updateNotesText")->property("lineCount").toInt(), 60);
        _window->grabWindow().save(_artefacts + "/long_notes.png");

        // The wheel over the notes scrolls them.
        const QPointF over = sceneRect(content).center();
        // An angle delta of 120 is one notch of a common wheel, so -360 is three notches towards
        // the end of the notes. The event needs the position both in the window and on the screen.
        QWheelEvent wheel(over, _window->mapToGlobal(over), QPoint(), QPoint(0, -360), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(_window.get(), &wheel);
        QTRY_VERIFY(content->property("contentY").toDouble() > 0);
    }
};

VELMO_TEST_MAIN(UpdatePromptTest, QGuiApplication)
#include "update_prompt_test.moc"
