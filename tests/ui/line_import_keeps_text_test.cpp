#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_controller.h"
#include "services/line_manage_service.h"
#include "test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

namespace {

using test_support::sceneRect;

// The demo's sample lines: 0 and 2 are known to the seller, 6 and 7 are not.
enum SampleLine { losAngeles = 0, london = 2, unknownFirst = 6, unknownSecond = 7 };

const QString kImportedToast = QStringLiteral("Line resource imported successfully");

} // namespace

// What a person pastes into the importer is never lost: the links it can read become a group, the
// lines it cannot stay in the field, and a warning says how many. A line the seller does not know
// looks the same whether or not the seller knew the other lines of the paste.
class LineImportKeepsTextTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    LineManageService* lines() const { return LineManageService::to(); }

    QString sampleLink(int sample) const {
        return _f.demo.sampleLinksText().split(QLatin1Char('\n'), Qt::SkipEmptyParts).at(sample);
    }

    QString importFieldText() const {
        return _f.findShown(QStringLiteral("lineImportField"))->property("text").toString();
    }

    // Pasted with Ctrl+V into the importer and imported with its button, as a person does.
    void pasteAndImport(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        _f.clickShown(QStringLiteral("lineImportField"));
        QTest::keyClick(_f.window(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(importFieldText(), text);
        _f.clickShown(QStringLiteral("lineImportButton"));
    }

    // Opens every group that is shown closed, by a click on its header.
    void openAllGroups() {
        _f.waitForFrame();
        for (QQuickItem* header :
             test_support::findAll(_f.window()->contentItem(), QStringLiteral("groupHeader")))
            if (header->isVisible() && !header->property("checked").toBool())
                _f.click(header);
        _f.waitForFrame();
    }

    QQuickItem* shownRowOf(int sample) {
        QQuickItem* row = nullptr;
        const bool built = QTest::qWaitFor([&] { return (row = _f.rowOf(sample)) != nullptr; }, 5000);
        return built ? row : nullptr;
    }

    static QQuickItem* in(QQuickItem* row, const char* name) {
        return test_support::find(row, QString::fromLatin1(name));
    }

    // What a person reads in a row, and where the IP begins.
    static QStringList looks(QQuickItem* row) {
        auto shownText = [row](const char* name) {
            QQuickItem* item = in(row, name);
            return item->isVisible() ? item->property("text").toString() : QStringLiteral("<hidden>");
        };
        QQuickItem* tip = in(row, "lineStatusTip");
        return {shownText("lineAddressText"),
                in(row, "lineAddressDivider")->isVisible() ? QStringLiteral("divider")
                                                           : QStringLiteral("no divider"),
                QString::number(sceneRect(in(row, "lineIpText")).left() - sceneRect(row).left()),
                shownText("lineExpiryText"),
                shownText("lineKindText"),
                tip->isVisible() ? in(tip, "statusTipText")->property("text").toString()
                                 : QStringLiteral("<no tip>"),
                in(row, "lineRadio")->isVisible() ? QStringLiteral("radio") : QStringLiteral("no radio")};
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() { _f.startForTest(); }

    void cleanup() {
        QGuiApplication::clipboard()->clear();
        _f.stopForTest();
    }

    // Links with an indent or a trailing blank are read; what cannot be read stays in the field, and
    // the warning counts it (one line or several).
    void unreadLinesStayInTheField_data() {
        QTest::addColumn<QStringList>("unread");
        QTest::addColumn<QString>("warning");
        QTest::newRow("one") << QStringList{"hello there"} << "1 link could not be read";
        QTest::newRow("two") << QStringList{"socks://@@@@", "  not a link at all"}
                             << "2 links could not be read";
    }

    void unreadLinesStayInTheField() {
        QFETCH(QStringList, unread);
        QFETCH(QString, warning);
        const QString pasted = "  " + sampleLink(losAngeles) + "\n" + unread.first() + "\n\n" +
                               sampleLink(london) + " \n" + unread.mid(1).join('\n');

        pasteAndImport(pasted);

        QTRY_COMPARE(lines()->lineGroups().size(), 1);
        QCOMPARE(lines()->lineGroups().first().lines.size(), 2);
        QTRY_COMPARE(_f.shownToast(), warning);
        QCOMPARE(_f.shownToastIcon().fileName(), QStringLiteral("toast_warn.webp"));
        QCOMPARE(importFieldText(), unread.join('\n'));
        _f.saveScreenshot(QStringLiteral("import-keeps-unread-") + QString::number(unread.size()));

        // Put right and imported again: the field empties and the import is confirmed as usual.
        _f.clickShown(QStringLiteral("lineImportField"));
        QTest::keyClick(_f.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_f.window(), Qt::Key_Backspace);
        _f.type(sampleLink(unknownFirst));
        _f.clickShown(QStringLiteral("lineImportButton"));
        QTRY_COMPARE(lines()->lineGroups().size(), 2);
        QTRY_COMPARE(_f.shownToast(), kImportedToast);
        QCOMPARE(importFieldText(), QString());
    }

    // Nothing readable at all: the text stays as it was typed, nothing is asked or stored, and the
    // user is told.
    void nothingReadableStaysAsTyped() {
        const QString pasted = QStringLiteral("socks://abc\n\nhttp://127.0.0.1/x\n");
        pasteAndImport(pasted);
        QTRY_COMPARE(_f.shownToast(), QStringLiteral("2 links could not be read"));
        QCOMPARE(importFieldText(), pasted);
        QVERIFY(lines()->lineGroups().isEmpty());
        for (const DemoRequest& request : _f.demo.requests())
            QVERIFY2(!request.path.endsWith(QLatin1String("/ip/list")), qPrintable(request.path));
    }

    // Lines the seller knows none of show as unknown: "Fail", no expiry date, no location and no
    // divider before the IP, exactly as a line the seller does not know among lines it knows.
    void unknownLinesLookTheSameWhetherOrNotOthersAreKnown() {
        pasteAndImport(sampleLink(unknownFirst));
        QTRY_COMPARE(lines()->lineGroups().size(), 1);
        pasteAndImport(sampleLink(losAngeles) + "\n" + sampleLink(unknownSecond));
        QTRY_COMPARE(lines()->lineGroups().size(), 2);
        openAllGroups();

        QQuickItem* alone = shownRowOf(unknownFirst);
        QQuickItem* amongKnown = shownRowOf(unknownSecond);
        QVERIFY(alone && amongKnown);
        const QStringList expected{"<hidden>", "no divider", "28", "-", "-", "Fail", "no radio"};
        QCOMPARE(looks(alone), expected);
        QCOMPARE(looks(amongKnown), expected);
        QCOMPARE(alone->property("accessibleName").toString(),
                 in(alone, "lineIpText")->property("text").toString());

        // A known line keeps its location, divider and date.
        QQuickItem* known = shownRowOf(losAngeles);
        QVERIFY(known);
        const QStringList knownLooks = looks(known);
        QCOMPARE(knownLooks.at(0), _f.demo.lines().at(losAngeles).address);
        QCOMPARE(knownLooks.at(1), QStringLiteral("divider"));
        QVERIFY(knownLooks.at(3) != QStringLiteral("-"));
        QCOMPARE(knownLooks.at(6), QStringLiteral("radio"));
        _f.saveScreenshot(QStringLiteral("import-unknown-lines"));
    }
};

VELMO_TEST_MAIN(LineImportKeepsTextTest, QApplication)
#include "line_import_keeps_text_test.moc"
