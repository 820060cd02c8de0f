#include "demo_lines_namespace.h"
#include "main_window_fixture.h"
#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "test_support.h"
#include "velmo_application.h"

#include <QFile>
#include <QtTest>

using State = AccelerateService::ConnectState;

namespace {

// The engine logs in to the line, creates its adapter and routes the namespace before it answers.
constexpr int kConnectTimeoutMs = 30000;
constexpr int kStepTimeoutMs = 10000;

QStringList sampleLinks(int count) {
    QFile file(QStringLiteral(VELMO_SAMPLE_LINKS));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList links;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("socks://") && links.size() < count)
            links << QString::fromLatin1(line.trimmed());
    return links;
}

} // namespace

// The whole road a person takes, in the real window, against the demo API, the demo lines and the
// real engine (in a network namespace of the test's own): paste links, import, open the group, pick
// a line, test the latency, connect, watch the running time, switch line, disconnect, tick and merge,
// tick and delete.
class LineRoadTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture _f;
    DemoLinesNamespace _lines;

    static AccelerateService* connection() { return AccelerateService::to(); }

    QList<QQuickItem*> shownRows() const {
        QList<QQuickItem*> rows;
        for (QQuickItem* row : test_support::findAll(_f.window()->contentItem(), QStringLiteral("lineRow")))
            if (row->isVisible() && row->parentItem() && row->parentItem()->isVisible())
                rows << row;
        return rows;
    }

    QQuickItem* rowOf(const QString& ip) const {
        for (QQuickItem* row : shownRows()) {
            QQuickItem* ipText = test_support::find(row, QStringLiteral("lineIpText"));
            if (ipText && ipText->property("text").toString() == ip)
                return row;
        }
        return nullptr;
    }

    QString groupNames() const {
        QStringList names;
        for (const LineGroup& group : LineManageService::to()->lineGroups())
            names << group.header->name;
        return names.join(QLatin1Char('|'));
    }

    QString currentIp() const {
        const QVariant line = connection()->currentLineOrNull();
        return line.isNull() ? QString() : line.value<Line>().ip;
    }

private Q_SLOTS:
    void initTestCase() {
        if (const QString why = _lines.unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString failure = _lines.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        MainWindowFixture::prepareProcess();
        MainWindowFixture::useEngineSocket(_lines.engineSocket());
        QString startFailure;
        QVERIFY2(_f.start(&startFailure), qPrintable(startFailure));
    }

    void cleanupTestCase() {
        if (connection() && connection()->connectState() != State::disconnected) {
            connection()->toggleConnection(QVariant());
            QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::disconnected, kStepTimeoutMs);
        }
        _f.stop();
    }

    void theWholeRoad() {
        // Nothing stored yet: the empty state, and no way into the management mode.
        QVERIFY(_f.isShown(QStringLiteral("emptyLinesState")));
        QVERIFY(!_f.isShown(QStringLiteral("lineSettingsButton")));

        // Paste four links, one per line, and import them as one group.
        const QStringList links = sampleLinks(4);
        QCOMPARE(links.size(), 4);
        _f.clickShown(QStringLiteral("lineImportField"));
        _f.type(links.join(QLatin1Char('\n')));
        _f.clickShown(QStringLiteral("lineImportButton"));
        QTRY_COMPARE_WITH_TIMEOUT(_f.textOf(QStringLiteral("groupNameText")), QStringLiteral("Line1"),
                                  kStepTimeoutMs);
        QTRY_COMPARE(_f.shownToast(), QStringLiteral("Line resource imported successfully"));
        QVERIFY(!_f.isShown(QStringLiteral("emptyLinesState")));
        QVERIFY(_f.isShown(QStringLiteral("lineSettingsButton")));
        QCOMPARE(_f.findShown(QStringLiteral("lineImportField"))->property("text").toString(), QString());

        // Open the group: one row per link, with what the seller told about each.
        _f.clickShown(QStringLiteral("groupHeader"));
        QTRY_COMPARE(shownRows().size(), 4);
        QQuickItem* losAngeles = rowOf(QStringLiteral("127.0.0.21"));
        QQuickItem* newYork = rowOf(QStringLiteral("127.0.0.22"));
        QVERIFY(losAngeles && newYork);

        // Pick the first line.
        _f.click(losAngeles);
        QTRY_VERIFY(
            test_support::find(losAngeles, QStringLiteral("lineRadio"))->property("selected").toBool());

        // Test the latency: every usable row gets its number.
        _f.clickShown(QStringLiteral("latencyTestButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!MainController::to()->isTestingDelay(), kStepTimeoutMs * 2);
        QQuickItem* latency =
            test_support::find(rowOf(QStringLiteral("127.0.0.21")), QStringLiteral("lineLatencyTip"));
        QVERIFY(latency && latency->isVisible());
        QVERIFY2(test_support::find(latency, QStringLiteral("statusTipText"))
                     ->property("text")
                     .toString()
                     .endsWith(QLatin1String("ms")),
                 "a loopback line answers the probe");

        // Connect through the real engine and watch the running time count.
        _f.clickShown(QStringLiteral("connectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::connected, kConnectTimeoutMs);
        QCOMPARE(currentIp(), QStringLiteral("127.0.0.21"));
        QTRY_VERIFY_WITH_TIMEOUT(!_f.textOf(QStringLiteral("connectedDurationText")).isEmpty(),
                                 kStepTimeoutMs);
        const QString firstDuration = _f.textOf(QStringLiteral("connectedDurationText"));
        QTRY_VERIFY_WITH_TIMEOUT(_f.textOf(QStringLiteral("connectedDurationText")) != firstDuration, 3000);
        _f.saveScreenshot(QStringLiteral("road-connected"));

        // Switch to the second line: asked first, then carried out by the engine.
        _f.click(rowOf(QStringLiteral("127.0.0.22")));
        QTRY_COMPARE(_f.textOf(QStringLiteral("confirmMessage")),
                     QStringLiteral("Do you confirm to switch the line?"));
        _f.clickShown(QStringLiteral("dialogConfirmButton"));
        QTRY_COMPARE_WITH_TIMEOUT(currentIp(), QStringLiteral("127.0.0.22"), kConnectTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::connected, kConnectTimeoutMs);

        // Disconnect.
        _f.clickShown(QStringLiteral("connectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::disconnected, kStepTimeoutMs);

        // Tick two lines and merge them into a new group.
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        QTRY_VERIFY(MainController::to()->isManageMode());
        _f.click(rowOf(QStringLiteral("127.0.0.21")));
        _f.click(rowOf(QStringLiteral("127.0.0.22")));
        QTRY_VERIFY(_f.isShown(QStringLiteral("sheetMergeButton")));
        _f.clickShown(QStringLiteral("sheetMergeButton"));
        QTRY_VERIFY(_f.isShown(QStringLiteral("mergeGroupNameField")));
        QTRY_VERIFY(_f.findShown(QStringLiteral("mergeGroupNameField"))->hasActiveFocus());
        _f.type(QStringLiteral("Road trip"));
        _f.clickShown(QStringLiteral("dialogConfirmButton"));
        QTRY_COMPARE_WITH_TIMEOUT(groupNames(), QStringLiteral("Road trip|Line1"), kStepTimeoutMs);
        QTRY_VERIFY(!MainController::to()->isManageMode());
        QTRY_VERIFY(_f.isShown(QStringLiteral("lineImportBar")));
        QTRY_COMPARE(shownRows().size(), 2); // Line1 stays open with the two lines it kept

        // Tick one of the remaining lines and delete it.
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        QQuickItem* doomed = shownRows().constFirst();
        const QString doomedIp =
            test_support::find(doomed, QStringLiteral("lineIpText"))->property("text").toString();
        _f.click(doomed);
        _f.clickShown(QStringLiteral("sheetDeleteButton"));
        QTRY_VERIFY(_f.isShown(QStringLiteral("deleteLinesDialog")));
        _f.clickShown(QStringLiteral("dialogConfirmButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!MainController::to()->isManageMode(), kStepTimeoutMs);
        QTRY_COMPARE(shownRows().size(), 1);
        QVERIFY(!rowOf(doomedIp));
        QCOMPARE(groupNames(), QStringLiteral("Road trip|Line1"));
        _f.saveScreenshot(QStringLiteral("road-end"));
    }
};

VELMO_TEST_MAIN(LineRoadTest, VelmoApplication)

#include "line_road_test.moc"
