// Thousands of links pasted into the importer and imported, as a reseller does.
#include "demo_catalog.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "services/line_manage_service.h"
#include "test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

namespace {

constexpr int kLinks = 2000;

// Distinct loopback lines, none of which the demo seller knows.
DemoLogin pastedLogin(int i) {
    return DemoLogin{QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1), 20000 + i,
                     QStringLiteral("reseller%1").arg(i), QStringLiteral("pw%1").arg(i)};
}

} // namespace

class LineImportScaleTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    QString importFieldText() const {
        return _f.findShown(QStringLiteral("lineImportField"))->property("text").toString();
    }

    // The group names a person sees in the list.
    QStringList shownGroupNames() const {
        QStringList names;
        for (QQuickItem* name :
             test_support::findAll(_f.window()->contentItem(), QStringLiteral("groupNameText")))
            if (name->isVisible())
                names << name->property("text").toString();
        return names;
    }

    bool showsRowWithIp(const QString& ip) const {
        for (QQuickItem* row : test_support::findAll(_f.window()->contentItem(), QStringLiteral("lineRow"))) {
            QQuickItem* text = test_support::find(row, QStringLiteral("lineIpText"));
            if (row->isVisible() && text && text->property("text").toString().startsWith(ip))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() { _f.startForTest(); }

    void cleanup() {
        QGuiApplication::clipboard()->clear();
        _f.stopForTest();
    }

    // Pasted with Ctrl+V into text already typed, and imported with two quick clicks: the field shows
    // the whole paste where the cursor was, and the import makes one group of every line, in pasted
    // order, with the field emptied and the usual confirmation.
    void pastedLinksBecomeOneGroup() {
        QStringList links;
        for (int i = 0; i < kLinks; ++i)
            links << demo_catalog::resourceLink(pastedLogin(i));
        const QString firstLink = links.takeFirst();
        const QString pasted = links.join(QLatin1Char('\n'));

        _f.clickShown(QStringLiteral("lineImportField"));
        _f.type(firstLink + QStringLiteral("\n"));
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(_f.window(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(importFieldText(), firstLink + QStringLiteral("\n") + pasted);

        _f.clickShown(QStringLiteral("lineImportButton"));
        _f.clickShown(QStringLiteral("lineImportButton"));

        QTRY_COMPARE_WITH_TIMEOUT(shownGroupNames(), QStringList{QStringLiteral("Line1")}, 20000);
        QTRY_COMPARE(_f.shownToast(), QStringLiteral("Line resource imported successfully"));
        QCOMPARE(importFieldText(), QString());
        const QList<LineGroup>& groups = LineManageService::to()->lineGroups();
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.first().lines.size(), kLinks);
        for (int i : {0, 1, kLinks / 2, kLinks - 1})
            QCOMPARE(groups.first().lines.at(i).ip, pastedLogin(i).ip);

        // Opened, the group shows its first pasted line on top.
        _f.clickShown(QStringLiteral("groupHeader"));
        QTRY_VERIFY(showsRowWithIp(pastedLogin(0).ip));
        _f.saveScreenshot(QStringLiteral("import-2000-links"));
    }
};

VELMO_TEST_MAIN(LineImportScaleTest, QApplication)
#include "line_import_scale_test.moc"
